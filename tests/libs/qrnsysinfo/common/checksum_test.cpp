/*
 * Checks the MD5 and POSIX cksum implementations against published values and against each other's
 * ways of feeding data. Both are used alike: update takes any number of pieces, then finish gives
 * the result. For the CRC, an independent byte-wise version computes the expected values for
 * random data.
 */
#include "qrnsysinfo/common/checksum.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string md5_of(const std::string& text)
{
    md5_digest digest;
    digest.update(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // 32 hex digits and the terminating zero.
    char hex[33];
    md5_hex(digest.finish(), hex);
    return hex;
}

std::uint32_t cksum_of(const std::vector<unsigned char>& data)
{
    cksum_crc crc;
    crc.update(data.data(), data.size());
    return crc.finish();
}

// The CRC one byte at a time with a table built bit by bit, the way the
// POSIX definition reads.
std::uint32_t reference_cksum(const std::vector<unsigned char>& data)
{
    std::uint32_t table[256];
    for (std::uint32_t i = 0; i < 256; ++i) {
        // Each index starts in the top byte, because this CRC shifts left and takes its highest
        // bit first.
        std::uint32_t c = i << 24;
        for (int b = 0; b < 8; ++b)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        table[i] = c;
    }
    std::uint32_t crc = 0;
    for (unsigned char byte : data)
        crc = (crc << 8) ^ table[(crc >> 24) ^ byte];
    // The length follows the data, lowest byte first and without leading zeros: 256 adds the bytes
    // 0 and 1. Size 0 adds none, so the result is ~0, or 4294967295.
    for (std::uint64_t n = data.size(); n != 0; n >>= 8)
        crc = (crc << 8) ^ table[(crc >> 24) ^ (n & 0xff)];
    return ~crc;
}

TEST(Md5, Rfc1321Vectors)
{
    struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(md5_of(c.text), c.digest) << c.text;
}

TEST(Md5, PiecesOfAnySizeGiveTheDigestOfTheWhole)
{
    // A fixed seed repeats the same data on every run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::string data(5000, '\0');
    for (char& c : data)
        c = static_cast<char>(random());
    const std::string whole = md5_of(data);
    // MD5 works on 64-byte blocks and keeps the last 8 bytes for the length, hence sizes around 56
    // and 64.
    for (std::size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u, 4096u}) {
        md5_digest digest;
        for (std::size_t at = 0; at < data.size(); at += piece) {
            // The last piece may be shorter: with 4096 the second one has 904 bytes.
            std::size_t n = std::min(piece, data.size() - at);
            digest.update(reinterpret_cast<const unsigned char*>(data.data()) + at, n);
        }
        char hex[33];
        md5_hex(digest.finish(), hex);
        EXPECT_EQ(hex, whole) << piece;
    }
}

TEST(Cksum, KnownValues)
{
    EXPECT_EQ(cksum_of({}), 4294967295u);
    EXPECT_EQ(cksum_of({'a'}), 1220704766u);
    EXPECT_EQ(cksum_of({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 930766865u);
}

TEST(Cksum, EightBytesAtATimeEqualsTheByteWiseDefinition)
{
    std::mt19937 random(11);
    // Sizes lie around multiples of 8 and where the length needs another byte, at 256 and 65536.
    for (std::size_t size : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 255u, 256u, 257u, 65536u, 70001u}) {
        std::vector<unsigned char> data(size);
        for (unsigned char& b : data)
            b = static_cast<unsigned char>(random());
        EXPECT_EQ(cksum_of(data), reference_cksum(data)) << size;
        // Fed in uneven pieces, short ones and ones long enough for the
        // folding path, so that the state passes between the two.
        for (std::size_t longest : {29u, 1000u}) {
            cksum_crc crc;
            // The piece length stays between 1 and longest: with 29 it runs 1, 9, 15, 5 and so on.
            // std::min trims the final piece to the data left.
            for (std::size_t at = 0, piece = 1; at < size; at += piece, piece = piece * 37 % longest + 1)
                crc.update(data.data() + at, std::min(piece, size - at));
            EXPECT_EQ(crc.finish(), reference_cksum(data)) << size << " " << longest;
        }
    }
}

}  // namespace
