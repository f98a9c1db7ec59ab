#include "qrnsysinfo/common/checksum.h"

#include <algorithm>
#include <cstring>

namespace {

// ---- MD5 ----

constexpr std::uint32_t md5_sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr int md5_shifts[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

inline std::uint32_t rotate_left(std::uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline std::uint32_t load_le32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// ---- cksum CRC, eight bytes per step ----

struct crc_tables {
    // t[0] is the classic byte table; t[k][i] is the CRC of byte i followed by
    // k zero bytes, so eight bytes fold in with eight look-ups at once.
    std::uint32_t t[8][256];

    crc_tables()
    {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t crc = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
            t[0][i] = crc;
        }
        for (int k = 1; k < 8; ++k) {
            for (int i = 0; i < 256; ++i)
                t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
        }
    }
};

const crc_tables& tables()
{
    static const crc_tables instance;
    return instance;
}

inline std::uint32_t crc_byte(const crc_tables& tb, std::uint32_t crc, unsigned char byte)
{
    return (crc << 8) ^ tb.t[0][(crc >> 24) ^ byte];
}

}  // namespace

md5_digest::md5_digest() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void md5_digest::block(const unsigned char* data)
{
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = load_le32(data + 4 * i);
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        std::uint32_t next = b + rotate_left(a + f + md5_sines[i] + m[g], md5_shifts[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void md5_digest::update(const unsigned char* data, std::size_t size)
{
    length_ += size;
    if (pending_size_ > 0) {
        std::size_t take = std::min(size, sizeof pending_ - pending_size_);
        std::memcpy(pending_ + pending_size_, data, take);
        pending_size_ += take;
        data += take;
        size -= take;
        if (pending_size_ < sizeof pending_)
            return;
        block(pending_);
        pending_size_ = 0;
    }
    for (; size >= 64; data += 64, size -= 64)
        block(data);
    std::memcpy(pending_, data, size);
    pending_size_ = size;
}

std::array<unsigned char, 16> md5_digest::finish()
{
    std::uint64_t bits = length_ * 8;
    unsigned char padding[72] = {0x80};
    std::size_t pad = (pending_size_ < 56 ? 56 : 120) - pending_size_;
    for (int i = 0; i < 8; ++i)
        padding[pad + i] = static_cast<unsigned char>(bits >> (8 * i));
    update(padding, pad + 8);

    std::array<unsigned char, 16> out{};
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 4; ++k)
            out[4 * i + k] = static_cast<unsigned char>(state_[i] >> (8 * k));
    }
    return out;
}

void md5_hex(const std::array<unsigned char, 16>& digest, char out[33])
{
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < digest.size(); ++i) {
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 15];
    }
    out[32] = '\0';
}

void cksum_crc::update(const unsigned char* data, std::size_t size)
{
    const crc_tables& tb = tables();
    length_ += size;
    std::uint32_t crc = crc_;
    for (; size >= 8; data += 8, size -= 8) {
        std::uint32_t high = crc ^ (static_cast<std::uint32_t>(data[0]) << 24 |
                                    static_cast<std::uint32_t>(data[1]) << 16 |
                                    static_cast<std::uint32_t>(data[2]) << 8 | data[3]);
        crc = tb.t[7][high >> 24] ^ tb.t[6][(high >> 16) & 0xff] ^ tb.t[5][(high >> 8) & 0xff] ^
              tb.t[4][high & 0xff] ^ tb.t[3][data[4]] ^ tb.t[2][data[5]] ^ tb.t[1][data[6]] ^
              tb.t[0][data[7]];
    }
    for (; size > 0; ++data, --size)
        crc = crc_byte(tb, crc, *data);
    crc_ = crc;
}

std::uint32_t cksum_crc::finish()
{
    const crc_tables& tb = tables();
    std::uint32_t crc = crc_;
    for (std::uint64_t rest = length_; rest != 0; rest >>= 8)
        crc = crc_byte(tb, crc, static_cast<unsigned char>(rest & 0xff));
    return ~crc;
}
