#pragma once
// Loopback sockets for the Windows tests.

#include "qrncommon/common.h"
#include "qrncomms/socket_win.h"

#include <gtest/gtest.h>

// A TCP socket bound to 127.0.0.1 on a port the system picks, which is
// returned in `port`; listening with `backlog` unless it is negative.
inline unique_socket loopback_socket(unsigned short& port, int backlog)
{
    EXPECT_EQ(ensure_winsock(), SUCCEED);
    unique_socket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    int length = sizeof a;
    getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    if (backlog >= 0)
        EXPECT_EQ(listen(s.get(), backlog), 0);
    return s;
}
