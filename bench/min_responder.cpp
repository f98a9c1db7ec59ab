// min_responder PORT [THREADS] [peer]
//
// The smallest passive-check server we can write with the agent's toolchain:
// THREADS (3) threads block in accept on one loopback socket, read one
// request with one receive, send a framed "1" and close. No parsing, no
// logging.
//
// With "peer" it admits only 127.0.0.1, as a passive-check server must admit
// only its listed servers: each connection's peer address is read and
// compared, and any other peer is closed without a reply. That is the
// yardstick of the benchmark, since the agent's `Server` check does the
// same; without it the responder admits anyone.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

SOCKET listener = INVALID_SOCKET;
bool ask_peer = false;
const char REPLY[] = "QRND\x01\x01\x00\x00\x00\x00\x00\x00\x00"
                     "1";

// The peer is 127.0.0.1, in IPv4 or IPv4-mapped IPv6 form.
bool admitted(SOCKET peer)
{
    sockaddr_storage address{};
    int length = sizeof address;
    if (getpeername(peer, reinterpret_cast<sockaddr*>(&address), &length) == SOCKET_ERROR)
        return false;
    const unsigned char loopback[4] = {127, 0, 0, 1};
    if (address.ss_family == AF_INET)
        return std::memcmp(&reinterpret_cast<sockaddr_in*>(&address)->sin_addr, loopback, 4) == 0;
    const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    const auto* bytes = reinterpret_cast<const unsigned char*>(
        &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr);
    return address.ss_family == AF_INET6 && std::memcmp(bytes, mapped, 12) == 0 &&
           std::memcmp(bytes + 12, loopback, 4) == 0;
}

DWORD WINAPI serve(void*)
{
    char request[2048];
    for (;;) {
        SOCKET peer = accept(listener, nullptr, nullptr);
        if (peer == INVALID_SOCKET)
            continue;
        if (!ask_peer || admitted(peer)) {
            recv(peer, request, sizeof request, 0);
            send(peer, REPLY, sizeof REPLY - 1, 0);
        }
        shutdown(peer, SD_BOTH);
        closesocket(peer);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: min_responder PORT [THREADS] [peer]\n");
        return 2;
    }
    const int threads = argc > 2 ? std::atoi(argv[2]) : 3;
    ask_peer = argc > 3 && std::strcmp(argv[3], "peer") == 0;
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(std::atoi(argv[1])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == SOCKET_ERROR ||
        listen(listener, SOMAXCONN) == SOCKET_ERROR) {
        std::fprintf(stderr, "cannot listen: %d\n", WSAGetLastError());
        return 1;
    }
    std::vector<HANDLE> handles;
    for (int i = 0; i < threads; ++i)
        handles.push_back(CreateThread(nullptr, 0, serve, nullptr, 0, nullptr));
    WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, INFINITE);
    return 0;
}
