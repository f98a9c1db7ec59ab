#pragma once
// Address texts that name one address whatever the resolver: the peer check
// reads them itself instead of asking the resolver at every connection.

#include "qrncomms/peer_match.h"  // ip_address

#include <string_view>

// True with `out` set when the whole text is an IPv4 address in plain
// dotted decimal (four numbers 0 to 255, no leading zeros) or an IPv6
// address in hexadecimal groups, with at most one "::" and optionally a
// dotted-decimal IPv4 tail. Anything else (names, the short, octal and
// hexadecimal IPv4 forms, scope ids, spaces) is false and stays the
// resolver's to read.
bool parse_numeric_address(std::string_view text, ip_address& out);
