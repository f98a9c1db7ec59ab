#pragma once
// Windows Sockets helpers shared by the transport's Windows files.

#include "qrncommon/handles_win.h"  // unique_socket, unique_addrinfo

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>
#include <vector>

struct listen_socket_set {
    std::vector<unique_socket> sockets;
};

// Starts Windows Sockets 2.2 once per process; later calls are free.
// SUCCEED, or FAIL with the error text stored.
int ensure_winsock();

// "[0x%08lX] <system text>" for a Windows Sockets error code. Where the
// system has no text for a common socket code (Wine lacks several), the
// usual Windows text is supplied.
std::string socket_error_text(int code);
// Only the system's message text of the code (no prefix).
std::string socket_message_text(int code);
// socket_error_text(WSAGetLastError())
std::string last_socket_error_text();

// Makes `seconds` the receive and send time-outs of s.handle (for an accepted
// one, of the listening sockets too, so that the next connections arrive
// with them); s.handle_time_limit tells what is in effect.
struct qrn_socket;
void apply_time_limit(qrn_socket& s, int seconds);
