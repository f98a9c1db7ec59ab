#pragma once
// Which peers an allowed-hosts list admits: the list's elements, the address
// forms that name the same host, and the walk over the list. Name lookup is
// left to the caller, so the rules run the same with or without a network.

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// An IPv4 or IPv6 address as raw network-order bytes.
struct ip_address {
    int family = 0;  // 4 or 6; anything else matches nothing
    std::array<unsigned char, 16> bytes{};
};

// Bytes of an allowed-hosts list that are read; the rest is cut.
constexpr std::size_t ALLOWED_HOSTS_MAX = 2047;

// The comma-separated elements of a list in order, empty ones left out (an
// empty element must not turn into the resolver's "this machine").
std::vector<std::string> split_address_list(std::string_view list);

// Same family and equal, or an IPv4 address against the IPv4-mapped
// (::ffff:a.b.c.d) or IPv4-compatible (::a.b.c.d) IPv6 form of it.
bool ip_addresses_match(const ip_address& a, const ip_address& b);

// Resolves one element of the list into `addresses`; false when it does not
// resolve (the element is then skipped).
using host_lookup = std::function<bool(const std::string& host, std::vector<ip_address>& addresses)>;

// True when an element of the list, cut at ALLOWED_HOSTS_MAX bytes, resolves
// to an address that matches the peer. Elements are looked up in list order,
// each once, and none after the first match.
bool peer_in_list(std::string_view list, const ip_address& peer, const host_lookup& lookup);
