// Address texts the peer check reads without the resolver: the table of what
// is read and what is left to the resolver, and for every text read, the
// system's own reading of it (the resolver under Windows, inet_pton
// natively) giving that one address.

#include "qrncomms/numeric_address.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include "qrncommon/handles_win.h"  // unique_addrinfo
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

namespace {

struct address_case {
    const char* text;
    int family;  // 0: left to the resolver
    std::vector<unsigned char> bytes;
};

const std::vector<unsigned char> MAPPED_LOOPBACK = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};

const address_case CASES[] = {
    {"127.0.0.1", 4, {127, 0, 0, 1}},
    {"0.0.0.0", 4, {0, 0, 0, 0}},
    {"255.255.255.255", 4, {255, 255, 255, 255}},
    {"10.200.3.40", 4, {10, 200, 3, 40}},
    {"::1", 6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    {"::", 6, std::vector<unsigned char>(16, 0)},
    {"::ffff:127.0.0.1", 6, MAPPED_LOOPBACK},
    {"0:0:0:0:0:FFFF:7F00:1", 6, MAPPED_LOOPBACK},
    {"0000:0000:0000:0000:0000:ffff:7f00:0001", 6, MAPPED_LOOPBACK},
    {"::127.0.0.1", 6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 127, 0, 0, 1}},
    {"fe80::1:2", 6, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2}},
    {"1::", 6, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"1:2:3:4:5:6:7::", 6, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}},
    {"1:2:3:4:5:6:7:8", 6, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
    {"1:2:3:4:5:6:1.2.3.4", 6, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 1, 2, 3, 4}},
    // Names and the forms resolvers read in their own ways.
    {"", 0, {}},
    {"localhost", 0, {}},
    {"a.example", 0, {}},
    {"127.1", 0, {}},
    {"127.0.0", 0, {}},
    {"127.0.0.1.", 0, {}},
    {"127.0.0.01", 0, {}},
    {"010.0.0.1", 0, {}},
    {"0x7f.0.0.1", 0, {}},
    {"2130706433", 0, {}},
    {"256.0.0.1", 0, {}},
    {"1000.0.0.1", 0, {}},
    {" 127.0.0.1", 0, {}},
    {"127.0.0.1 ", 0, {}},
    {"127.0.0.1/8", 0, {}},
    {"fe80::1%1", 0, {}},
    {":::", 0, {}},
    {":1", 0, {}},
    {"1:", 0, {}},
    {"1:::2", 0, {}},
    {"1::2::3", 0, {}},
    {"12345::", 0, {}},
    {"1:2:3:4:5:6:7:8:9", 0, {}},
    {"1::2:3:4:5:6:7:8", 0, {}},
    {"1:2:3:4:5:6:7:1.2.3.4", 0, {}},
    {"::1.2.3.4:5", 0, {}},
    {"::ffff:127.0.0.01", 0, {}},
    {"::ffff:127.1", 0, {}},
    {"g::1", 0, {}},
    {"[::1]", 0, {}},
};

std::vector<unsigned char> bytes_of(const ip_address& ip)
{
    return {ip.bytes.begin(), ip.bytes.begin() + (ip.family == 4 ? 4 : 16)};
}

// The system's reading of a text: every address it names, as (family, bytes).
std::vector<std::pair<int, std::vector<unsigned char>>> system_reading(const char* text)
{
    std::vector<std::pair<int, std::vector<unsigned char>>> found;
#ifdef _WIN32
    // As the peer check asks: any family, names allowed.
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    const std::string narrow = text;
    const std::wstring wide(narrow.begin(), narrow.end());
    ADDRINFOW* list = nullptr;
    if (GetAddrInfoW(wide.c_str(), nullptr, &hints, &list) != 0)
        return found;
    unique_addrinfo owned(list);
    for (const ADDRINFOW* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET) {
            const auto* in4 = reinterpret_cast<const unsigned char*>(
                &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr);
            found.push_back({4, {in4, in4 + 4}});
        } else if (ai->ai_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const unsigned char*>(
                &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr);
            found.push_back({6, {in6, in6 + 16}});
        }
    }
#else
    unsigned char out[16];
    if (inet_pton(AF_INET, text, out) == 1)
        found.push_back({4, {out, out + 4}});
    else if (inet_pton(AF_INET6, text, out) == 1)
        found.push_back({6, {out, out + 16}});
#endif
    return found;
}

TEST(NumericAddress, ReadsPlainFormsAndLeavesTheRestToTheResolver)
{
    for (const address_case& c : CASES) {
        SCOPED_TRACE(c.text);
        ip_address ip;
        ip.family = -1;
        const bool read = parse_numeric_address(c.text, ip);
        ASSERT_EQ(read, c.family != 0);
        if (!read) {
            EXPECT_EQ(ip.family, -1) << "untouched when not read";
            continue;
        }
        EXPECT_EQ(ip.family, c.family);
        EXPECT_EQ(bytes_of(ip), c.bytes);
    }
}

TEST(NumericAddress, EveryTextReadNamesThatAddressAloneForTheSystem)
{
    for (const address_case& c : CASES) {
        SCOPED_TRACE(c.text);
        ip_address ip;
        if (!parse_numeric_address(c.text, ip))
            continue;
        const auto reading = system_reading(c.text);
        ASSERT_FALSE(reading.empty());
        for (const auto& [family, bytes] : reading) {
            EXPECT_EQ(family, ip.family);
            EXPECT_EQ(bytes, bytes_of(ip));
        }
    }
}

#ifndef _WIN32
// Texts near the address forms: numbers, some of them too large, with
// leading zeros or hexadecimal, joined by dots, by colons, or by both.
std::string generated_text(std::mt19937& random)
{
    static const char* const numbers[] = {"0", "1", "9", "00", "01", "25", "255", "256", "a", "F", "ffff", "12345"};
    static const char* const colons[] = {":", ":", "::"};
    static const char* const ends[] = {"", "", "", ":", "::", ".", "::ffff:"};
    const unsigned style = random() % 3;  // dots, colons, both
    std::string text = ends[random() % std::size(ends)];
    const unsigned count = style == 0 ? 3 + random() % 3 : 1 + random() % 9;
    for (unsigned k = 0; k < count; ++k) {
        if (k > 0) {
            const bool dot = style == 0 || (style == 2 && random() % 2 == 0);
            text += dot ? "." : colons[random() % std::size(colons)];
        }
        text += numbers[random() % std::size(numbers)];
    }
    return text + ends[random() % 6];  // not "::ffff:" at the end
}

// The C library's reader takes the same forms (it too refuses leading zeros
// in dotted decimal), so the two agree on every text, not only on those read.
TEST(NumericAddress, AgreesWithInetPtonOnGeneratedTexts)
{
    std::mt19937 random(26);
    int read_count = 0;
    for (int i = 0; i < 200000; ++i) {
        const std::string text = generated_text(random);
        ip_address ip;
        const bool read = parse_numeric_address(text, ip);
        const auto reading = system_reading(text.c_str());
        ASSERT_EQ(read, !reading.empty()) << "[" << text << "]";
        if (!read)
            continue;
        ++read_count;
        ASSERT_EQ(reading[0].first, ip.family) << "[" << text << "]";
        ASSERT_EQ(reading[0].second, bytes_of(ip)) << "[" << text << "]";
    }
    EXPECT_GT(read_count, 1000) << "the texts should often be addresses";
}
#endif

}  // namespace
