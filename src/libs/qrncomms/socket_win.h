#pragma once
// Windows Sockets helpers shared by the transport's Windows files.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>
#include <string>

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

// Owns one SOCKET and closes it on destruction.
class unique_socket {
public:
    unique_socket() = default;
    explicit unique_socket(SOCKET s) : s_(s) {}
    unique_socket(const unique_socket&) = delete;
    unique_socket& operator=(const unique_socket&) = delete;
    unique_socket(unique_socket&& other) noexcept : s_(other.release()) {}
    unique_socket& operator=(unique_socket&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~unique_socket() { reset(); }

    SOCKET get() const { return s_; }
    bool valid() const { return s_ != INVALID_SOCKET; }
    SOCKET release()
    {
        SOCKET s = s_;
        s_ = INVALID_SOCKET;
        return s;
    }
    void reset(SOCKET s = INVALID_SOCKET)
    {
        if (s_ != INVALID_SOCKET)
            closesocket(s_);
        s_ = s;
    }

private:
    SOCKET s_ = INVALID_SOCKET;
};

// Owns an ADDRINFOW list.
struct addrinfo_deleter {
    void operator()(ADDRINFOW* list) const { FreeAddrInfoW(list); }
};
using unique_addrinfo = std::unique_ptr<ADDRINFOW, addrinfo_deleter>;
