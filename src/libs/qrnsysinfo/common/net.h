#pragma once
// The exchanges of the TCP service checks. Each connects to host:port from
// SourceIP with the time limit and sets outcome: 0 for down, non-zero for up.
// net_win.cpp runs them over Windows Sockets.

#include <cstdint>

// Connects, sends `request` when there is one, compares the start of the
// reply with `expect` when there is one, and sends `closing` when all went
// well.
void check_tcp_exchange(const char* host, unsigned short port, int time_limit, const char* request,
                        const char* expect, const char* closing, std::uint64_t& outcome);
void check_ssh_service(const char* host, unsigned short port, int time_limit, std::uint64_t& outcome);
// The outcome is the server's time (seconds since 1970), 0 when down.
void check_ntp_service(const char* host, unsigned short port, int time_limit, std::uint64_t& outcome);
void check_telnet(const char* host, unsigned short port, int time_limit, std::uint64_t& outcome);
