/*
 * Computes MD5 incrementally. update gathers input in pending_ and hands each full 64-byte block
 * to block, which mixes it into the four words of h_. finish pads the message through update
 * itself, so the last blocks take the same path, and then writes h_ out as bytes.
 */
#include "md5.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// One row for each round of 16 steps, its four shifts repeating every four steps.
constexpr int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                       5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                       4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                       6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

std::uint32_t rotl(std::uint32_t x, int n)
{
    // The shifts in S run from 4 to 23, so neither shift here reaches 32, which would be
    // undefined.
    return (x << n) | (x >> (32 - n));
}

}  // namespace

md5_state::md5_state() : h_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void md5_state::block(const unsigned char* p)
{
    std::uint32_t m[16];
    // Assembles little-endian words byte by byte, so the result depends on neither the host's byte
    // order nor the alignment of p.
    for (int i = 0; i < 16; i++)
        m[i] = std::uint32_t(p[4 * i]) | (std::uint32_t(p[4 * i + 1]) << 8) |
               (std::uint32_t(p[4 * i + 2]) << 16) | (std::uint32_t(p[4 * i + 3]) << 24);
    std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3];
    for (int i = 0; i < 64; i++) {
        std::uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // Each round visits the 16 words in another order: here i = 16 gives 81 % 16 = 1 and i
            // = 17 gives 86 % 16 = 6.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        const std::uint32_t next = b + rotl(a + f + K[i] + m[g], S[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
}

void md5_state::update(const void* data, std::size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    total_ += size;
    while (size > 0) {
        // Takes no more than fills the block: with 60 bytes pending and 10 given, it takes 4, runs
        // the block, then keeps 6.
        const std::size_t take = std::min<std::size_t>(64 - pending_size_, size);
        std::memcpy(pending_ + pending_size_, p, take);
        pending_size_ += take;
        p += take;
        size -= take;
        if (pending_size_ == 64) {
            block(pending_);
            pending_size_ = 0;
        }
    }
}

md5_bytes md5_state::finish()
{
    // Must be read before padding, because update adds the padding bytes to total_ too.
    const std::uint64_t bits = total_ * 8;
    const unsigned char pad = 0x80;
    update(&pad, 1);
    const unsigned char zero = 0;
    // Leaves exactly 8 bytes for the length. After a 3-byte message and the 0x80 byte, 52 zeros
    // follow; with 56 bytes pending, the zeros first complete that block and then fill 56 bytes of
    // another.
    while (pending_size_ != 56)
        update(&zero, 1);
    unsigned char length[8];
    for (int i = 0; i < 8; i++)
        length[i] = static_cast<unsigned char>(bits >> (8 * i));
    update(length, 8);
    md5_bytes out;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            out[4 * i + j] = static_cast<unsigned char>(h_[i] >> (8 * j));
    return out;
}

md5_bytes md5_of(const void* data, std::size_t size)
{
    md5_state s;
    s.update(data, size);
    return s.finish();
}
