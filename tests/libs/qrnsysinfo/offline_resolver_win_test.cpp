// The print mode's DNS rows would ask the machine's resolver: every query of
// this program fails here instead, without leaving the process.

#include "qrnsysinfo/common/dns_api_win.h"

#include <gtest/gtest.h>

namespace {

DNS_STATUS WINAPI no_such_name(PCWSTR, WORD, DWORD, PIP4_ARRAY, PDNS_RECORD*, PVOID*)
{
    return DNS_ERROR_RCODE_NAME_ERROR;
}

class offline_resolver : public ::testing::Environment {
public:
    void SetUp() override { dns_api.DnsQuery_W = no_such_name; }
    void TearDown() override { reset_dns_api(); }
};

const auto* installed = ::testing::AddGlobalTestEnvironment(new offline_resolver);

}  // namespace
