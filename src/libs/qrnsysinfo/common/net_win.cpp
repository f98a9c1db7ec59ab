// The service exchanges over the agent's TCP transport.

#include "qrnsysinfo/common/net.h"

#include "qrncommon/common.h"
#include "qrnsysinfo/item.h"
#include "qrncommon/timespec.h"
#include "qrncomms/comms.h"
#include "qrncomms/socket_win.h"
#include "qrnlog/log.h"
#include "qrnsysinfo/common/service_proto.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

const char* source_ip()
{
    return item_config.source_ip ? item_config.source_ip->c_str() : nullptr;
}

// Closes the connection on every path.
struct connection {
    qrn_socket s;
    // Runs after a failed open too, so tcp_close_socket may be given a socket that never
    // connected.
    ~connection() { tcp_close_socket(s); }
    bool open(const char* host, unsigned short port, int time_limit)
    {
        return tcp_connect_to(s, source_ip(), host, port, time_limit) == SUCCEED;
    }
};

// ---- Telnet over a non-blocking socket ----

constexpr long TELNET_WAIT_USEC = 100000;

enum class wait_for { readable, writable };

// Waits up to 100 ms for one direction. Returns a positive number when the socket is ready, 0 when
// the time ran out, and SOCKET_ERROR, which is logged, on failure.
int telnet_waitsocket(SOCKET h, wait_for direction)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(h, &set);
    timeval wait{0, TELNET_WAIT_USEC};
    int rc = direction == wait_for::readable ? select(0, &set, nullptr, nullptr, &wait)
                                             : select(0, nullptr, &set, nullptr, &wait);
    if (rc == SOCKET_ERROR) {
        int error = WSAGetLastError();
        qrn_log(LVL_DEBUG, "%s() rc:%d errno:%d error:[%s]", "telnet_waitsocket", rc, error,
                socket_error_text(error).c_str());
    }
    return rc;
}

// Returns the number of bytes read, 0 when nothing came within one wait, or -1 when the peer
// closed or the read failed. The 0 hands control back to the caller instead of waiting on.
int telnet_socket_read(SOCKET h, unsigned char* buffer, int size)
{
    for (;;) {
        // Reading comes before waiting, so bytes that have already arrived cost no select call.
        int n = recv(h, reinterpret_cast<char*>(buffer), size, 0);
        if (n > 0)
            return n;
        if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK)
            return -1;  // closed by the peer, or failed
        int rc = telnet_waitsocket(h, wait_for::readable);
        if (rc <= 0)
            return rc;
    }
}

// Unlike the read, this tries again after a wait that ran out, so the result is a count of bytes
// sent or SOCKET_ERROR.
int telnet_socket_write(SOCKET h, const unsigned char* buffer, int size)
{
    for (;;) {
        int n = send(h, reinterpret_cast<const char*>(buffer), size, 0);
        if (n != SOCKET_ERROR || WSAGetLastError() != WSAEWOULDBLOCK)
            return n;
        if (telnet_waitsocket(h, wait_for::writable) < 0)
            return SOCKET_ERROR;
    }
}

// Lets the login test work byte by byte on a socket. The handle is borrowed and not closed here,
// so the connection must outlive the peer. read_byte passes on the three results of
// telnet_socket_read, while write_byte drops its result.
class socket_telnet_peer : public telnet_peer {
public:
    explicit socket_telnet_peer(SOCKET h) : h_(h) {}
    int read_byte(unsigned char& byte) override { return telnet_socket_read(h_, &byte, 1); }
    void write_byte(unsigned char byte) override { telnet_socket_write(h_, &byte, 1); }

private:
    SOCKET h_;
};

}  // namespace

void check_tcp_exchange(const char* host, unsigned short port, int time_limit, const char* request,
                        const char* expect, const char* closing, std::uint64_t& outcome)
{
    outcome = 0;
    bool network_error = false;
    bool content_error = false;
    std::string received;
    {
        connection c;
        if (!c.open(host, port, time_limit)) {
            network_error = true;
        } else {
            if (request != nullptr && tcp_send_message(c.s, request, 0, 0) != SUCCEED)
                network_error = true;
            if (expect != nullptr && !network_error) {
                char* data = nullptr;
                // The whole reply within the limit: a server that keeps
                // talking must not hold the check past Timeout.
                if (tcp_recv_message(c.s, &data, 0, time_limit, QRN_KEEP_GREETING) == FAIL) {
                    network_error = true;
                } else if (std::strncmp(data, expect, std::strlen(expect)) != 0) {
                    content_error = true;
                    received = data;
                }
            }
            if (!network_error && !content_error) {
                if (closing != nullptr)
                    tcp_send_message(c.s, closing, 0, 0);
                outcome = 1;
            }
        }
    }
    if (network_error)
        qrn_log(LVL_DEBUG, "TCP expect network error: %s", tcp_last_error());
    else if (content_error)
        qrn_log(LVL_DEBUG, "TCP expect content error: expected [%s] received [%s]", expect,
                received.c_str());
}

void check_ssh_service(const char* host, unsigned short port, int time_limit, std::uint64_t& outcome)
{
    outcome = 0;
    connection c;
    char* data = nullptr;
    if (!c.open(host, port, time_limit) ||
        tcp_recv_message(c.s, &data, 0, time_limit, QRN_KEEP_GREETING) == FAIL) {
        qrn_log(LVL_DEBUG, "SSH check error: %s", tcp_last_error());
        return;
    }
    int major = 0;
    int minor = 0;
    char answer[64];
    if (find_ssh_identification(data, major, minor)) {
        std::snprintf(answer, sizeof answer, "SSH-%d.%d-quorin_agent\r\n", major, minor);
        outcome = 1;
    } else {
        std::snprintf(answer, sizeof answer, "0\n");
    }
    if (tcp_send_message(c.s, answer, 0, 0) != SUCCEED)
        qrn_log(LVL_DEBUG, "SSH check error: %s", tcp_last_error());
}

void check_ntp_service(const char* host, unsigned short port, int time_limit, std::uint64_t& outcome)
{
    outcome = 0;
    connection c;
    unsigned char packet[NTP_PACKET_SIZE];
    char* data = nullptr;
    int received = FAIL;
    if (c.open(host, port, time_limit)) {
        build_ntp_request(time_now_ntp(), packet);
        std::string_view request(reinterpret_cast<const char*>(packet), sizeof packet);
        if (tcp_send_message(c.s, request, 0, 0) == SUCCEED)
            received = tcp_recv_message(c.s, &data, 0, time_limit, NTP_PACKET_SIZE);
    }
    if (received == FAIL) {
        qrn_log(LVL_DEBUG, "NTP check error: %s", tcp_last_error());
        return;
    }
    outcome = ntp_reply_time(reinterpret_cast<const unsigned char*>(data),
                             static_cast<std::size_t>(received));
}

// The outcome turns 1 only when telnet_test_login finds a prompt before the deadline; being able
// to connect is not enough.
void check_telnet(const char* host, unsigned short port, int time_limit, std::uint64_t& outcome)
{
    outcome = 0;
    connection c;
    if (!c.open(host, port, time_limit)) {
        qrn_log(LVL_DEBUG, "%s error: %s", "check_telnet", tcp_last_error());
        return;
    }
    SOCKET h = static_cast<SOCKET>(c.s.handle);
    u_long non_blocking = 1;
    // telnet_socket_read relies on this: only a non-blocking recv reports WSAEWOULDBLOCK and
    // reaches the 100 ms wait. A blocking one could sit on a silent server past the deadline.
    ioctlsocket(h, FIONBIO, &non_blocking);

    // The whole wait is bounded by the limit: a server that never prompts
    // and never closes (say, an SMTP server asked as telnet) would otherwise
    // hold the listener for good.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(time_limit);
    socket_telnet_peer peer(h);
    auto buffer = std::make_unique<telnet_buffer>();
    bool prompt = telnet_test_login(peer, *buffer, deadline);
    // Runs after the login test, so it affects only the logged text and not the verdict. The
    // precision in the format limits the output to length, so the buffer needs no terminating
    // zero.
    std::size_t length = telnet_normalize_line_ends(buffer->data, buffer->used);
    qrn_log(LVL_DEBUG, "%s() login prompt:'%.*s'", "telnet_test_login", static_cast<int>(length),
            buffer->data);
    if (prompt)
        outcome = 1;
    else
        qrn_log(LVL_DEBUG, "Telnet check error: no login prompt");
}
