// Whether a Server list admits a peer, against a model written from the
// rules: the list is read up to its 2047th byte and split at commas, empty
// elements are left out, elements are looked up in order until one of their
// addresses is the peer's (same family and equal, or IPv4 against its
// ::ffff:a.b.c.d or ::a.b.c.d form). No names are resolved: each byte of an
// element picks one address related to the peer (itself, its other-family
// forms, near misses), or makes the element fail to resolve.
//
// Input: a family byte and 16 address bytes for the peer, 16 bytes of filler
// for the unused bytes of IPv4 addresses, then the list text.
#include "qrncomms/peer_match.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct input {
    ip_address peer;
    std::array<unsigned char, 16> filler{};
    std::string list;
};

ip_address with_family(int family, const unsigned char* bytes, const std::array<unsigned char, 16>& filler)
{
    ip_address ip;
    ip.family = family;
    ip.bytes = filler;
    std::memcpy(ip.bytes.data(), bytes, family == 4 ? 4 : 16);
    return ip;
}

// The IPv6 forms of an IPv4 address, built byte by byte.
ip_address ip6_form(const unsigned char* ip4, bool mapped)
{
    unsigned char bytes[16] = {};
    if (mapped)
        bytes[10] = bytes[11] = 0xff;
    std::memcpy(bytes + 12, ip4, 4);
    return with_family(6, bytes, {});
}

// The IPv4 address inside the last 4 bytes of the peer, whatever its family.
const unsigned char* last4(const ip_address& peer)
{
    return peer.bytes.data() + (peer.family == 4 ? 0 : 12);
}

// The addresses an element resolves to; false when it does not resolve.
bool resolve(const input& in, const std::string& element, std::vector<ip_address>& out)
{
    const ip_address& peer = in.peer;
    for (unsigned char c : element) {
        unsigned char near[16];
        std::memcpy(near, peer.bytes.data(), 16);
        near[c % 16] ^= static_cast<unsigned char>(1u << (c / 16 % 8));
        switch (c % 8) {
        case 0: out.push_back(with_family(peer.family == 6 ? 6 : 4, peer.bytes.data(), in.filler)); break;
        case 1: out.push_back(with_family(4, last4(peer), in.filler)); break;
        case 2: out.push_back(ip6_form(last4(peer), true)); break;
        case 3: out.push_back(ip6_form(last4(peer), false)); break;
        case 4: out.push_back(with_family(4, near, in.filler)); break;
        case 5: out.push_back(with_family(6, near, in.filler)); break;
        case 6: out.push_back(with_family(c / 8 % 2 ? 0 : 7, peer.bytes.data(), in.filler)); break;
        default: return false;
        }
    }
    return true;
}

bool model_match(const ip_address& a, const ip_address& b)
{
    auto known = [](const ip_address& ip) { return ip.family == 4 || ip.family == 6; };
    if (!known(a) || !known(b))
        return false;
    if (a.family == b.family)
        return std::memcmp(a.bytes.data(), b.bytes.data(), a.family == 4 ? 4 : 16) == 0;
    const ip_address& v4 = a.family == 4 ? a : b;
    const ip_address& v6 = a.family == 6 ? a : b;
    for (bool mapped : {true, false}) {
        if (std::memcmp(ip6_form(v4.bytes.data(), mapped).bytes.data(), v6.bytes.data(), 16) == 0)
            return true;
    }
    return false;
}

// The model's walk; `asked` gets the elements it looks up.
bool model_admits(const input& in, std::vector<std::string>& asked)
{
    const std::string list = in.list.substr(0, 2047);
    std::string element;
    for (std::size_t i = 0; i <= list.size(); ++i) {
        if (i < list.size() && list[i] != ',') {
            element += list[i];
            continue;
        }
        if (element.empty())
            continue;
        asked.push_back(element);
        std::vector<ip_address> addresses;
        if (resolve(in, element, addresses)) {
            for (const ip_address& a : addresses) {
                if (model_match(a, in.peer))
                    return true;
            }
        }
        element.clear();
    }
    return false;
}

bool decode(const std::uint8_t* data, std::size_t size, input& in)
{
    if (size < 33)
        return false;
    const int families[4] = {4, 6, 0, 5};
    in.peer.family = families[data[0] % 4];
    std::memcpy(in.peer.bytes.data(), data + 1, 16);
    std::memcpy(in.filler.data(), data + 17, 16);
    in.list.assign(reinterpret_cast<const char*>(data) + 33, size - 33);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    input in;
    if (!decode(data, size, in))
        return 0;
    std::vector<std::string> asked;
    auto lookup = [&](const std::string& host, std::vector<ip_address>& addresses) {
        asked.push_back(host);
        return resolve(in, host, addresses);
    };
    const bool admitted = peer_in_list(in.list, in.peer, lookup);

    std::vector<std::string> model_asked;
    if (admitted != model_admits(in, model_asked) || asked != model_asked)
        std::abort();
    // Matching is symmetric, and an address always names itself.
    std::vector<ip_address> addresses;
    resolve(in, in.list.substr(0, 64), addresses);
    for (const ip_address& a : addresses) {
        if (ip_addresses_match(a, in.peer) != ip_addresses_match(in.peer, a) ||
            ip_addresses_match(a, a) != (a.family == 4 || a.family == 6))
            std::abort();
    }
    return 0;
}
