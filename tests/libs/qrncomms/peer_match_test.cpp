// The allowed-hosts rules without a network: a table resolver stands in for
// name lookup and records what it was asked.

#include "qrncomms/peer_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace {

ip_address ip4(unsigned char a, unsigned char b, unsigned char c, unsigned char d)
{
    ip_address ip;
    ip.family = 4;
    ip.bytes = {a, b, c, d};
    return ip;
}

ip_address ip6(std::initializer_list<unsigned char> bytes)
{
    ip_address ip;
    ip.family = 6;
    std::copy(bytes.begin(), bytes.end(), ip.bytes.begin());
    return ip;
}

const ip_address loop4 = ip4(127, 0, 0, 1);
const ip_address mapped = ip6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1});
const ip_address compatible = ip6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 127, 0, 0, 1});
const ip_address loop6 = ip6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});

TEST(PeerMatch, Table)
{
    const ip_address other_prefix = ip6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xfe, 127, 0, 0, 1});
    const ip_address mapped_other = ip6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 2});
    struct {
        ip_address a, b;
        bool match;
    } cases[] = {
        {loop4, loop4, true},
        {loop4, ip4(127, 0, 0, 2), false},
        {loop4, mapped, true},
        {mapped, loop4, true},
        {loop4, compatible, true},
        {compatible, loop4, true},
        {loop4, other_prefix, false},
        {loop4, mapped_other, false},
        {loop6, loop6, true},
        {loop6, mapped, false},
        {ip4(0, 0, 0, 1), loop6, true},  // ::1 is the IPv4-compatible form of 0.0.0.1
        {ip_address{}, ip_address{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ip_addresses_match(c.a, c.b), c.match);
}

TEST(PeerMatch, SplitLeavesOutEmptyElements)
{
    struct {
        const char* list;
        std::vector<std::string> elements;
    } cases[] = {
        {"", {}},
        {",", {}},
        {"a", {"a"}},
        {"a,,b,", {"a", "b"}},
        {" a , b", {" a ", " b"}},  // the list is trimmed when it is read, not here
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_address_list(c.list), c.elements) << '"' << c.list << '"';
}

// Names resolve through a table; every lookup is recorded.
struct table_resolver {
    std::map<std::string, std::vector<ip_address>> names;
    std::vector<std::string> asked;

    host_lookup lookup()
    {
        return [this](const std::string& host, std::vector<ip_address>& addresses) {
            asked.push_back(host);
            auto found = names.find(host);
            if (found == names.end())
                return false;
            addresses = found->second;
            return true;
        };
    }
};

TEST(PeerInList, WalksTheListInOrderUntilTheFirstMatch)
{
    struct {
        const char* name;
        std::string list;
        ip_address peer;
        bool admitted;
        std::vector<std::string> asked;
    } cases[] = {
        {"unresolved element skipped", "nowhere,local", loop4, true, {"nowhere", "local"}},
        {"stops at the match", "local,both,nowhere", loop4, true, {"local"}},
        {"any address of a name", "both", loop6, true, {"both"}},
        {"mapped peer of an IPv4 name", "local", mapped, true, {"local"}},
        {"no element matches", "six,nowhere", loop4, false, {"six", "nowhere"}},
        {"empty elements never looked up", ",,local", loop4, true, {"local"}},
        {"peer of no family", "local,both", ip_address{}, false, {"local", "both"}},
        // The list is read up to its 2047th byte: a name cut there is another name.
        {"name cut at the limit", std::string(2044, ',') + "local", loop4, false, {"loc"}},
        {"name ending at the limit", std::string(2042, ',') + "both,local", loop6, true, {"both"}},
    };
    for (const auto& c : cases) {
        table_resolver resolver;
        resolver.names = {{"local", {loop4}}, {"six", {loop6}}, {"both", {loop4, loop6}}};
        EXPECT_EQ(peer_in_list(c.list, c.peer, resolver.lookup()), c.admitted) << c.name;
        EXPECT_EQ(resolver.asked, c.asked) << c.name;
    }
}

}  // namespace
