/*
 * Compares md5_of with the RFC 1321 test digests, and checks that md5_state gives the same digest
 * when the text arrives in pieces.
 */
#include "qrncommon/md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Writes two lowercase digits per byte and keeps a leading zero: 0x0c becomes "0c".
std::string hex(const md5_bytes& d)
{
    std::string s;
    char two[3];
    for (unsigned char b : d) {
        std::snprintf(two, sizeof two, "%02x", b);
        s += two;
    }
    return s;
}

}  // namespace

TEST(Md5, Rfc1321TestSuite)
{
    const struct {
        std::string in;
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
        EXPECT_EQ(hex(md5_of(c.in.data(), c.in.size())), c.digest) << c.in;

    // Fed in pieces, the same digest.
    const std::string text(1000, 'x');
    md5_state s;
    // 1000 is 142 times 7 plus 6, so std::min cuts the last piece to 6 bytes. Pieces of 7 don't
    // divide MD5's 64-byte block, so some cross a block boundary.
    for (std::size_t i = 0; i < text.size(); i += 7)
        s.update(text.data() + i, std::min<std::size_t>(7, text.size() - i));
    EXPECT_EQ(hex(s.finish()), hex(md5_of(text.data(), text.size())));
}
