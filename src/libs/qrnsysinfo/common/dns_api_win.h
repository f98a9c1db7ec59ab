#pragma once
// The system resolver's calls, swappable by tests (Wine cannot parse every
// answer the DNS items know how to print). dnsapi.dll is no KnownDLL: it is
// loaded from the system folder on the first query.

#include <windows.h>
#include <windns.h>

struct dns_api_table {
    decltype(&::DnsQuery_W) DnsQuery_W;
    // DnsRecordListFree is a macro over DnsFree on every system we run on.
    decltype(&::DnsFree) DnsFree;
};

extern dns_api_table dns_api;
// Empties the table: the next query looks the library up again.
void reset_dns_api();
// Loads the library on first use and fills the members that are none; the
// name of a function still missing (logged), or null.
const char* dns_api_missing();
