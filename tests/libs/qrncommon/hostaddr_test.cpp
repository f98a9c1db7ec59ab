/*
 * Checks which texts count as IPv4 and IPv6 addresses, host names and key characters, and how
 * parse_host_port splits a text into host and port. Most checks are tables of a text and its
 * expected result. The parser has two forms, one filling a std::string and one handing the caller
 * an allocated text.
 */
#include "qrncommon/hostaddr.h"

#include "qrncommon/common.h"
#include "qrncommon/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(IpCheck, Ip4Ip6AndEither)
{
    struct {
        const char* text;
        int ip4, ip6;
    } const cases[] = {
        {"127.0.0.1", SUCCEED, FAIL},
        {"999.1.1.1", SUCCEED, FAIL},  // values are not checked
        {"0.0.0.0", SUCCEED, FAIL},
        {"1.2.3", FAIL, FAIL},
        {"1.2.3.4.5", FAIL, FAIL},
        {"1.2.3.", FAIL, FAIL},
        {".1.2.3", FAIL, FAIL},
        {"1..2.3", FAIL, FAIL},
        {"1234.1.1.1", FAIL, FAIL},
        {"1.2.3.a", FAIL, FAIL},
        {" 1.2.3.4", FAIL, FAIL},
        {"", FAIL, FAIL},
        {"::1", FAIL, SUCCEED},
        {"fe80::1", FAIL, SUCCEED},
        {"FE80::ABCD", FAIL, SUCCEED},
        {"1:2:3:4:5:6:7:8", FAIL, SUCCEED},
        {"1::", FAIL, SUCCEED},
        {"::", FAIL, FAIL},         // no digit
        {"1:2", FAIL, FAIL},        // one colon
        {"1::2::3", FAIL, FAIL},    // two "::"
        {"1:::2", FAIL, FAIL},      // two empty groups
        {"12345::1", FAIL, FAIL},   // five digits in a group
        {"1::12345", FAIL, FAIL},
        {"1:2:3:4:5:6:7:8:9", FAIL, FAIL},  // eight colons
        {"fe80::1%eth0", FAIL, FAIL},
        {"g::1", FAIL, FAIL},
        {"::ffff:1.2.3.4", FAIL, FAIL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_ip4(c.text), c.ip4) << c.text;
        EXPECT_EQ(is_ip6(c.text), c.ip6) << c.text;
        // is_ip has to agree with the two narrower checks, so its result is derived: "::1" fails
        // as ip4 and passes as ip6, which makes SUCCEED.
        int either = c.ip4 == SUCCEED || c.ip6 == SUCCEED ? SUCCEED : FAIL;
        EXPECT_EQ(is_ip(c.text), either) << c.text;
    }
}

TEST(HostnameCheck, CharactersAndLength)
{
    for (char c : {'a', 'Z', '0', '9', '.', ' ', '_', '-'})
        EXPECT_EQ(is_hostname_char(c), SUCCEED) << c;
    // '\xc3' is negative where char is signed, so it also tests that such a byte isn't taken for a
    // letter.
    for (char c : {'/', ':', '@', '\t', '\0', '\xc3', '['})
        EXPECT_EQ(is_hostname_char(c), FAIL) << static_cast<int>(c);
    // The space separates the two sets: host names may hold one, keys may not.
    EXPECT_EQ(is_key_char(' '), FAIL);
    for (char c : {'a', 'Z', '0', '.', '_', '-'})
        EXPECT_EQ(is_key_char(c), SUCCEED) << c;
    for (char c : {',', '[', ']', '"', '\xe9'})
        EXPECT_EQ(is_key_char(c), FAIL) << static_cast<int>(c);

    EXPECT_EQ(check_hostname("Windows host_1.example-net"), SUCCEED);
    // 64 characters is the longest name accepted, not counting the terminator.
    EXPECT_EQ(check_hostname(std::string(64, 'h').c_str()), SUCCEED);
    EXPECT_EQ(check_hostname(std::string(65, 'h').c_str()), FAIL);
    EXPECT_EQ(check_hostname(""), FAIL);
    EXPECT_EQ(check_hostname("host/name"), FAIL);
}

// Each call passes 10051 as the default port. A text that is an ip6 as a whole becomes the host,
// so "fe80::1:2" doesn't lose its last group as a port; "h:1:2" isn't one, as h is no hex digit,
// and fails. Brackets must enclose an ip6, and a colon must be followed by a number up to 65535.
TEST(ParseHostPort, Forms)
{
    struct {
        const char* text;
        int result;
        const char* host;
        unsigned short port;
    } const cases[] = {
        {"[::1]:10051", SUCCEED, "::1", 10051},
        {"[::1]", SUCCEED, "::1", 10051},
        {"::1", SUCCEED, "::1", 10051},
        {"fe80::1:2", SUCCEED, "fe80::1:2", 10051},  // a bare ip6 keeps the default
        {"server.example:20051", SUCCEED, "server.example", 20051},
        {"127.0.0.1:0", SUCCEED, "127.0.0.1", 0},
        {"127.0.0.1", SUCCEED, "127.0.0.1", 10051},
        {"host:65535", SUCCEED, "host", 65535},
        {":123", SUCCEED, "", 123},          // the host is not examined
        {"host:65536", FAIL, "", 0},
        {"host:10a51", FAIL, "", 0},
        {"host:", FAIL, "", 0},
        {"host: 1", FAIL, "", 0},
        {"a:1:2", SUCCEED, "a:1:2", 10051},  // passes as a bare ip6
        {"h:1:2", FAIL, "", 0},
        {"[::1", FAIL, "", 0},
        {"[::1]x", FAIL, "", 0},
        {"[::1]:", FAIL, "", 0},
        {"[::1]:port", FAIL, "", 0},
        {"[127.0.0.1]:10051", FAIL, "", 0},
        {"[]", FAIL, "", 0},
    };
    for (const auto& c : cases) {
        // No row expects these starting values, so a success that fills in nothing is noticed.
        std::string host = "unchanged";
        unsigned short port = 1;
        EXPECT_EQ(parse_host_port(c.text, host, port, 10051), c.result) << c.text;
        if (c.result == SUCCEED) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

// In this form the caller owns the host text and releases it with qrn_free. A failed parse leaves
// host null, with nothing to release.
TEST(ParseHostPort, OwnedTextAndInputLeftAlone)
{
    char text[] = "[::1]:10051";
    char* host = nullptr;
    unsigned short port = 0;
    ASSERT_EQ(parse_host_port(text, &host, &port, 1), SUCCEED);
    EXPECT_STREQ(host, "::1");
    EXPECT_EQ(port, 10051);
    EXPECT_STREQ(text, "[::1]:10051");
    qrn_free(host);

    char plain[] = "agent.local:20051";
    ASSERT_EQ(parse_host_port(plain, &host, &port, 1), SUCCEED);
    EXPECT_STREQ(host, "agent.local");
    EXPECT_STREQ(plain, "agent.local:20051");
    qrn_free(host);

    EXPECT_EQ(parse_host_port("x:bad", &host, &port, 1), FAIL);
    EXPECT_EQ(host, nullptr);
}
