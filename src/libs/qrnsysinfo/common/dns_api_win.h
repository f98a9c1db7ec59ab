#pragma once
// The system resolver's calls, swappable by tests (Wine cannot parse every
// answer the DNS items know how to print).

#include <windows.h>
#include <windns.h>

struct dns_api_table {
    decltype(&::DnsQuery_W) DnsQuery_W;
    // DnsRecordListFree is a macro over DnsFree on every system we run on.
    decltype(&::DnsFree) DnsFree;
};

extern dns_api_table dns_api;
void reset_dns_api();
