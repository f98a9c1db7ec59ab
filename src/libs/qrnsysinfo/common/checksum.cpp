/*
 * Computes two streaming checksums over runs of bytes, the MD5 digest and the CRC that cksum
 * prints. The MD5 side gathers input into 64-byte blocks, mixes each one into a four-word state
 * and pads the last block at the end. The CRC side keeps a 32-bit remainder and picks its path by
 * size: carry-less multiplication for whole 64-byte pieces where the processor has it, then eight
 * bytes at a time by table, then single bytes. These paths give the same remainder, so the data
 * may be split anywhere between update calls. The calls must follow the order of the data, with
 * finish after them.
 */
#include "qrnsysinfo/common/checksum.h"

#include <algorithm>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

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

// n must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit value.
// The MD5 steps use 4 to 23.
inline std::uint32_t rotate_left(std::uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline std::uint32_t load_le32(const unsigned char* p)
{
    // Each byte is widened before its shift, since a plain byte becomes a signed int and 0x80 <<
    // 24 does not fit one. Bytes 78 56 34 12 give 0x12345678 whatever the byte order of the host.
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
            // The byte sits in the top bits because the CRC takes the most significant bit first.
            // For i = 1, seven shifts bring the bit to 0x80000000 and the eighth pushes it out,
            // which leaves t[0][1] = 0x04C11DB7.
            std::uint32_t crc = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
            t[0][i] = crc;
        }
        // Each table is built from the one before by running one more zero byte through the CRC,
        // so t[0] must be complete first.
        for (int k = 1; k < 8; ++k) {
            for (int i = 0; i < 256; ++i)
                t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
        }
    }
};

const crc_tables& tables()
{
    // Built on the first call; the language makes the initialisation of a local static run once
    // even when threads race for it.
    static const crc_tables instance;
    return instance;
}

inline std::uint32_t crc_byte(const crc_tables& tb, std::uint32_t crc, unsigned char byte)
{
    // The top byte of the state leaves the register and, combined with the new byte, selects what
    // is added back to the other 24 bits.
    return (crc << 8) ^ tb.t[0][(crc >> 24) ^ byte];
}

#if defined(__i386__) || defined(__x86_64__)

// x^n mod P (P the cksum polynomial), for the folding distances.
std::uint64_t power_mod(unsigned n)
{
    std::uint64_t r = 1;
    // r stays below 2^32 after every pass: the shift can set bit 32 at most, and the polynomial
    // with its leading bit clears it again. For n = 32 the result is 0x04C11DB7, and for n = 0 it
    // is 1.
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & (UINT64_C(1) << 32))
            r ^= UINT64_C(0x104C11DB7);
    }
    return r;
}

// (x^(d+64) mod P, x^d mod P) for the folding distances d.
struct fold_constants {
    std::uint64_t by512[2], by384[2], by256[2], by128[2];
    fold_constants()
    {
        // The order matters to pair_of, which puts out[0] in the high half of the register. The
        // high 64 bits of a lane already carry a factor x^64, hence the exponent d + 64 for them.
        auto pair = [](std::uint64_t* out, unsigned d) {
            out[0] = power_mod(d + 64);
            out[1] = power_mod(d);
        };
        pair(by512, 512);
        pair(by384, 384);
        pair(by256, 256);
        pair(by128, 128);
    }
};

#define QRN_PCLMUL __attribute__((target("pclmul,ssse3"), always_inline))

QRN_PCLMUL inline __m128i load_reversed(const unsigned char* p, __m128i reverse)
{
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// x·x^d folded onto the block d bits later: congruent modulo P, 96 bits.
QRN_PCLMUL inline __m128i pair_of(const std::uint64_t* k)
{
    return _mm_set_epi64x(static_cast<long long>(k[0]), static_cast<long long>(k[1]));
}

QRN_PCLMUL inline __m128i fold(__m128i x, __m128i k)
{
    // 0x11 multiplies the two high halves and 0x00 the two low halves. Both products stand for
    // their half moved d bits ahead, so their XOR can be added to the block found there.
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00));
}

// The CRC state after `size` bytes (a multiple of 64, at least 64) with
// carry-less multiplication: four 128-bit lanes are folded forward 512 bits
// at a time (each lane a polynomial congruent modulo P to what it stands
// for), then onto each other, and the last 128 bits go through the table.
// Threads that Windows starts may enter with a stack aligned to 4 bytes
// only; vector spills need 16.
__attribute__((target("pclmul,ssse3"), force_align_arg_pointer)) std::uint32_t crc_fold(const crc_tables& tb, std::uint32_t crc,
                                                               const unsigned char* data, std::size_t size)
{
    static const fold_constants constants;
    const __m128i by512 = pair_of(constants.by512);
    // The first message byte becomes the highest power.
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    __m128i x0 = load_reversed(data, reverse);
    __m128i x1 = load_reversed(data + 16, reverse);
    __m128i x2 = load_reversed(data + 32, reverse);
    __m128i x3 = load_reversed(data + 48, reverse);
    // Adding the incoming state to the first four message bytes has the same effect as starting
    // the CRC from that state. It goes into the top 32 bits because the reversal put those bytes
    // there.
    x0 = _mm_xor_si128(x0, _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
    // The first 64 bytes are already in the lanes, so a size of exactly 64 skips this loop.
    for (std::size_t at = 64; at < size; at += 64) {
        x0 = _mm_xor_si128(fold(x0, by512), load_reversed(data + at, reverse));
        x1 = _mm_xor_si128(fold(x1, by512), load_reversed(data + at + 16, reverse));
        x2 = _mm_xor_si128(fold(x2, by512), load_reversed(data + at + 32, reverse));
        x3 = _mm_xor_si128(fold(x3, by512), load_reversed(data + at + 48, reverse));
    }
    // Lane x3 holds the end of the data. The others lie 384, 256 and 128 bits before it, so each
    // is moved by its own distance before the four are added.
    __m128i x = _mm_xor_si128(_mm_xor_si128(fold(x0, pair_of(constants.by384)), fold(x1, pair_of(constants.by256))),
                              _mm_xor_si128(fold(x2, pair_of(constants.by128)), x3));
    unsigned char bytes[16];
    // The reversal is undone so that the table loop meets the highest power first, as in the
    // message.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_shuffle_epi8(x, reverse));
    // The state starts from 0 since the incoming CRC is already part of x. These 16 steps also do
    // the final reduction to 32 bits.
    std::uint32_t state = 0;
    for (unsigned char byte : bytes)
        state = crc_byte(tb, state, byte);
    return state;
}

bool has_pclmul()
{
    // Both features are needed because crc_fold is compiled for both: the multiplication and the
    // byte shuffle. The answer is kept after the first call.
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    }();
    return available;
}

#else

bool has_pclmul()
{
    return false;
}

std::uint32_t crc_fold(const crc_tables&, std::uint32_t crc, const unsigned char*, std::size_t)
{
    // Present so that cksum_crc::update compiles on other processors; has_pclmul is false there,
    // so the call is not reached.
    return crc;
}

#endif

}  // namespace

// These are the starting values MD5 prescribes. pending_ is left unset, as only its first
// pending_size_ bytes have a meaning.
md5_digest::md5_digest() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

// The four rounds written out: the compiler keeps a, b, c and d in
// registers and folds the constants in, which a loop over the tables does not
// allow (about a third faster).
#define MD5_STEP(f, a, b, c, d, m, t, s) \
    a += f(b, c, d) + (m) + (t);         \
    a = rotate_left(a, s) + b

// Bitwise choice without a NOT: where a bit of x is set the result takes y, elsewhere z.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The same choice with z as the selector: x where its bit is set, y elsewhere.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// Mixes exactly 64 bytes into state_. The data needs no alignment, as the words are put together
// byte by byte.
void md5_digest::block(const unsigned char* data)
{
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = load_le32(data + 4 * i);
    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    const std::uint32_t* t = md5_sines;

    // Each step changes its first variable, and the next step names the four in rotated order (a,
    // d, c, b), so no values are moved between them. After four steps the order is back at the
    // start. This round reads the words in sequence.
    MD5_STEP(MD5_F, a, b, c, d, m[0], t[0], 7);
    MD5_STEP(MD5_F, d, a, b, c, m[1], t[1], 12);
    MD5_STEP(MD5_F, c, d, a, b, m[2], t[2], 17);
    MD5_STEP(MD5_F, b, c, d, a, m[3], t[3], 22);
    MD5_STEP(MD5_F, a, b, c, d, m[4], t[4], 7);
    MD5_STEP(MD5_F, d, a, b, c, m[5], t[5], 12);
    MD5_STEP(MD5_F, c, d, a, b, m[6], t[6], 17);
    MD5_STEP(MD5_F, b, c, d, a, m[7], t[7], 22);
    MD5_STEP(MD5_F, a, b, c, d, m[8], t[8], 7);
    MD5_STEP(MD5_F, d, a, b, c, m[9], t[9], 12);
    MD5_STEP(MD5_F, c, d, a, b, m[10], t[10], 17);
    MD5_STEP(MD5_F, b, c, d, a, m[11], t[11], 22);
    MD5_STEP(MD5_F, a, b, c, d, m[12], t[12], 7);
    MD5_STEP(MD5_F, d, a, b, c, m[13], t[13], 12);
    MD5_STEP(MD5_F, c, d, a, b, m[14], t[14], 17);
    MD5_STEP(MD5_F, b, c, d, a, m[15], t[15], 22);

    // Word order of the second round: start at 1 and go on by 5 modulo 16, giving 1, 6, 11, 0.
    MD5_STEP(MD5_G, a, b, c, d, m[1], t[16], 5);
    MD5_STEP(MD5_G, d, a, b, c, m[6], t[17], 9);
    MD5_STEP(MD5_G, c, d, a, b, m[11], t[18], 14);
    MD5_STEP(MD5_G, b, c, d, a, m[0], t[19], 20);
    MD5_STEP(MD5_G, a, b, c, d, m[5], t[20], 5);
    MD5_STEP(MD5_G, d, a, b, c, m[10], t[21], 9);
    MD5_STEP(MD5_G, c, d, a, b, m[15], t[22], 14);
    MD5_STEP(MD5_G, b, c, d, a, m[4], t[23], 20);
    MD5_STEP(MD5_G, a, b, c, d, m[9], t[24], 5);
    MD5_STEP(MD5_G, d, a, b, c, m[14], t[25], 9);
    MD5_STEP(MD5_G, c, d, a, b, m[3], t[26], 14);
    MD5_STEP(MD5_G, b, c, d, a, m[8], t[27], 20);
    MD5_STEP(MD5_G, a, b, c, d, m[13], t[28], 5);
    MD5_STEP(MD5_G, d, a, b, c, m[2], t[29], 9);
    MD5_STEP(MD5_G, c, d, a, b, m[7], t[30], 14);
    MD5_STEP(MD5_G, b, c, d, a, m[12], t[31], 20);

    // The third round starts at word 5 and goes on by 3 modulo 16: 5, 8, 11, 14, 1.
    MD5_STEP(MD5_H, a, b, c, d, m[5], t[32], 4);
    MD5_STEP(MD5_H, d, a, b, c, m[8], t[33], 11);
    MD5_STEP(MD5_H, c, d, a, b, m[11], t[34], 16);
    MD5_STEP(MD5_H, b, c, d, a, m[14], t[35], 23);
    MD5_STEP(MD5_H, a, b, c, d, m[1], t[36], 4);
    MD5_STEP(MD5_H, d, a, b, c, m[4], t[37], 11);
    MD5_STEP(MD5_H, c, d, a, b, m[7], t[38], 16);
    MD5_STEP(MD5_H, b, c, d, a, m[10], t[39], 23);
    MD5_STEP(MD5_H, a, b, c, d, m[13], t[40], 4);
    MD5_STEP(MD5_H, d, a, b, c, m[0], t[41], 11);
    MD5_STEP(MD5_H, c, d, a, b, m[3], t[42], 16);
    MD5_STEP(MD5_H, b, c, d, a, m[6], t[43], 23);
    MD5_STEP(MD5_H, a, b, c, d, m[9], t[44], 4);
    MD5_STEP(MD5_H, d, a, b, c, m[12], t[45], 11);
    MD5_STEP(MD5_H, c, d, a, b, m[15], t[46], 16);
    MD5_STEP(MD5_H, b, c, d, a, m[2], t[47], 23);

    // The fourth round starts at word 0 and goes on by 7 modulo 16: 0, 7, 14, 5.
    MD5_STEP(MD5_I, a, b, c, d, m[0], t[48], 6);
    MD5_STEP(MD5_I, d, a, b, c, m[7], t[49], 10);
    MD5_STEP(MD5_I, c, d, a, b, m[14], t[50], 15);
    MD5_STEP(MD5_I, b, c, d, a, m[5], t[51], 21);
    MD5_STEP(MD5_I, a, b, c, d, m[12], t[52], 6);
    MD5_STEP(MD5_I, d, a, b, c, m[3], t[53], 10);
    MD5_STEP(MD5_I, c, d, a, b, m[10], t[54], 15);
    MD5_STEP(MD5_I, b, c, d, a, m[1], t[55], 21);
    MD5_STEP(MD5_I, a, b, c, d, m[8], t[56], 6);
    MD5_STEP(MD5_I, d, a, b, c, m[15], t[57], 10);
    MD5_STEP(MD5_I, c, d, a, b, m[6], t[58], 15);
    MD5_STEP(MD5_I, b, c, d, a, m[13], t[59], 21);
    MD5_STEP(MD5_I, a, b, c, d, m[4], t[60], 6);
    MD5_STEP(MD5_I, d, a, b, c, m[11], t[61], 10);
    MD5_STEP(MD5_I, c, d, a, b, m[2], t[62], 15);
    MD5_STEP(MD5_I, b, c, d, a, m[9], t[63], 21);

    // The rounds worked on copies, so state_ still holds the values from before this block. The
    // sums are the input of the next block.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void md5_digest::update(const unsigned char* data, std::size_t size)
{
    length_ += size;
    // Leftover bytes come before the new data and must be completed to a block first. With 60
    // pending and 10 new bytes, 4 fill the block and the other 6 end up in pending_.
    if (pending_size_ > 0) {
        std::size_t take = std::min(size, sizeof pending_ - pending_size_);
        std::memcpy(pending_ + pending_size_, data, take);
        pending_size_ += take;
        data += take;
        size -= take;
        // The block is still short and all input is used up. Going on would reset pending_size_ at
        // the end and lose these bytes.
        if (pending_size_ < sizeof pending_)
            return;
        block(pending_);
        pending_size_ = 0;
    }
    // Whole blocks are hashed straight from the caller's buffer, without a copy through pending_.
    for (; size >= 64; data += 64, size -= 64)
        block(data);
    std::memcpy(pending_, data, size);
    pending_size_ = size;
}

std::array<unsigned char, 16> md5_digest::finish()
{
    // Taken before the padding goes through update, which adds to length_ as well.
    std::uint64_t bits = length_ * 8;
    unsigned char padding[72] = {0x80};
    // Pads to 56 modulo 64, which leaves 8 bytes for the length. With 3 bytes pending pad is 53
    // and one block results; with 60 pending it is also 60 and the message ends after a second
    // block. The largest case, 56 pending, needs 64 + 8 bytes, the size of padding.
    std::size_t pad = (pending_size_ < 56 ? 56 : 120) - pending_size_;
    for (int i = 0; i < 8; ++i)
        padding[pad + i] = static_cast<unsigned char>(bits >> (8 * i));
    // Ends exactly on a block boundary, so state_ now covers the whole message.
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
        // High half of the byte first: 0xd4 becomes "d4". With the closing zero the caller's
        // buffer must hold 33 characters.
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
    if (size >= 64 && has_pclmul()) {
        // Rounds down to a multiple of 64, as crc_fold requires: of 200 bytes it takes 192, and
        // the remaining 8 make one step of the next loop.
        std::size_t whole = size & ~static_cast<std::size_t>(63);
        crc = crc_fold(tb, crc, data, whole);
        data += whole;
        size -= whole;
    }
    for (; size >= 8; data += 8, size -= 8) {
        // The 32 bits of state overlap the first four of the eight bytes, so they are combined
        // before the look-ups; the last four bytes are looked up as they are.
        std::uint32_t high = crc ^ (static_cast<std::uint32_t>(data[0]) << 24 |
                                    static_cast<std::uint32_t>(data[1]) << 16 |
                                    static_cast<std::uint32_t>(data[2]) << 8 | data[3]);
        // The table number is the count of bytes that follow within the step: the first byte has
        // seven after it and uses t[7], the last uses t[0].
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
    // Only as many octets as the length needs are fed: 300 (0x12C) gives 0x2C, then 0x01. An empty
    // input feeds none, so its result is ~0, or 4294967295. The members stay unchanged.
    for (std::uint64_t rest = length_; rest != 0; rest >>= 8)
        crc = crc_byte(tb, crc, static_cast<unsigned char>(rest & 0xff));
    return ~crc;
}
