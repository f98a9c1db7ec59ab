// The native test build has no system resolver: every query fails.

#include "qrnsysinfo/common/dns.h"

bool dns_query_succeeds(const char*, int)
{
    return false;
}

bool dns_query_answer(const char*, int, std::string&)
{
    return false;
}
