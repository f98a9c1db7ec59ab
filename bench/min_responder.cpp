// min_responder PORT [THREADS] [peer]
//
// The smallest passive-check server we can write with the agent's toolchain,
// the yardstick of the benchmark: THREADS (3) threads block in accept on one
// loopback socket, read one request with one receive, send a framed "1" and
// close. No peer check, no parsing, no logging.
//
// With "peer" each connection also asks for its peer address, the one socket
// call the agent's peer check adds: the figure tells what the check costs on
// this platform apart from the rest of the agent.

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

DWORD WINAPI serve(void*)
{
    char request[2048];
    for (;;) {
        SOCKET peer = accept(listener, nullptr, nullptr);
        if (peer == INVALID_SOCKET)
            continue;
        if (ask_peer) {
            sockaddr_storage address;
            int length = sizeof address;
            getpeername(peer, reinterpret_cast<sockaddr*>(&address), &length);
        }
        recv(peer, request, sizeof request, 0);
        send(peer, REPLY, sizeof REPLY - 1, 0);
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
