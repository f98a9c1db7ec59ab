// The native test build has no outgoing connections: every service is down.

#include "qrnsysinfo/common/net.h"

void check_tcp_exchange(const char*, unsigned short, int, const char*, const char*, const char*,
                        std::uint64_t& outcome)
{
    outcome = 0;
}

void check_ssh_service(const char*, unsigned short, int, std::uint64_t& outcome)
{
    outcome = 0;
}

void check_ntp_service(const char*, unsigned short, int, std::uint64_t& outcome)
{
    outcome = 0;
}

void check_telnet(const char*, unsigned short, int, std::uint64_t& outcome)
{
    outcome = 0;
}
