#pragma once
// DNS items: record type names and what they need of the system resolver.
// dns_win.cpp asks DnsQuery_W.

#include <string>

constexpr int DNS_TYPE_SOA = 6;
constexpr std::size_t DNS_ANSWER_MAX = 2047;

// The type number of a name of the query table (any letter case), or -1.
int dns_type_by_name(const char* name);
// The printed name of a type: "A", ..., "WKS", or "T_<number>" in a buffer
// of the calling thread.
const char* dns_type_name(int type);

// True when the resolver answers the query successfully.
bool dns_query_succeeds(const char* zone, int type);
// The answer section as text lines of at most DNS_ANSWER_MAX characters in
// all; false when the query fails or a record comes without a name.
bool dns_query_answer(const char* zone, int type, std::string& text);
