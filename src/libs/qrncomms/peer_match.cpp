#include "qrncomms/peer_match.h"

#include <cstring>

namespace {

bool ip4_inside_ip6(const ip_address& ip4, const ip_address& ip6)
{
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    static const unsigned char compatible[12] = {};
    const unsigned char* prefix = ip6.bytes.data();
    bool v4_form = std::memcmp(prefix, mapped, 12) == 0 || std::memcmp(prefix, compatible, 12) == 0;
    return v4_form && std::memcmp(prefix + 12, ip4.bytes.data(), 4) == 0;
}

}  // namespace

std::vector<std::string> split_address_list(std::string_view list)
{
    std::vector<std::string> elements;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string_view::npos)
            comma = list.size();
        if (comma > start)
            elements.emplace_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return elements;
}

bool ip_addresses_match(const ip_address& a, const ip_address& b)
{
    if (a.family == b.family) {
        std::size_t size = a.family == 4 ? 4 : a.family == 6 ? 16 : 0;
        return size != 0 && std::memcmp(a.bytes.data(), b.bytes.data(), size) == 0;
    }
    if (a.family == 4 && b.family == 6)
        return ip4_inside_ip6(a, b);
    if (a.family == 6 && b.family == 4)
        return ip4_inside_ip6(b, a);
    return false;
}

bool peer_in_list(std::string_view list, const ip_address& peer, const host_lookup& lookup)
{
    std::vector<ip_address> addresses;
    for (const std::string& element : split_address_list(list.substr(0, ALLOWED_HOSTS_MAX))) {
        addresses.clear();
        if (!lookup(element, addresses))
            continue;
        for (const ip_address& allowed : addresses) {
            if (ip_addresses_match(allowed, peer))
                return true;
        }
    }
    return false;
}
