// The TLS layer on Windows Sockets: the socket under a session, the
// listener's first-byte decision and the client start.

#include "qrncomms/tls_session.h"

#include "qrncomms/framing.h"
#include "qrncomms/socket_win.h"

#include "qrncommon/common.h"
#include "qrncommon/wide.h"

#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr unsigned char TLS_HANDSHAKE_RECORD = 0x16;

// A socket whose calls share one deadline; after it, a call fails as a
// timed-out one does. Without a deadline the socket's time-outs apply.
//
// A wait before a call costs as much as the call (a round trip to the wine
// server under Wine), so a call goes without one where it cannot outlast
// the deadline: the first call that may block under a deadline as long as
// the socket's own time-outs, a read of bytes a peek has seen, and a
// connection's first few kilobytes sent, which its socket buffer takes at
// once.
class socket_transport : public tls_transport {
public:
    static constexpr std::size_t SENT_WITHOUT_WAIT = 8192;
    static constexpr std::size_t EARLY_READ = 4096;  // a client's first flight, usually all of it

    // `socket_time_out`: the seconds of the handle's own time-outs (0: none).
    socket_transport(SOCKET h, int socket_time_out) : h_(h), socket_time_out_(socket_time_out) {}

    int send(const unsigned char* bytes, std::size_t size) override
    {
        if (!ready(false, sent_ + size <= SENT_WITHOUT_WAIT))
            return MBEDTLS_ERR_SSL_TIMEOUT;
        int n = ::send(h_, reinterpret_cast<const char*>(bytes), static_cast<int>(size), 0);
        if (n == SOCKET_ERROR)
            return failed(MBEDTLS_ERR_NET_SEND_FAILED);
        sent_ += static_cast<std::size_t>(n);
        return n;
    }
    int recv(unsigned char* bytes, std::size_t size) override
    {
        if (early_taken_ < early_.size()) {
            const std::size_t n = std::min(size, early_.size() - early_taken_);
            std::memcpy(bytes, early_.data() + early_taken_, n);
            early_taken_ += n;
            return static_cast<int>(n);
        }
        if (!ready(true, std::exchange(peeked_, false)))
            return MBEDTLS_ERR_SSL_TIMEOUT;
        int n = ::recv(h_, reinterpret_cast<char*>(bytes), static_cast<int>(size), 0);
        return n == SOCKET_ERROR ? failed(MBEDTLS_ERR_NET_RECV_FAILED) : n;
    }
    void set_deadline(int seconds) override
    {
        end_ = seconds > 0 ? GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000 : 0;
        socket_bounds_next_ = seconds > 0 && seconds == socket_time_out_;
    }
    std::string error_text() override { return socket_error_text(error_); }

    // The first byte of the connection: 1 with it in `byte`, 0 when the peer
    // closed first, or a negative code. With `leave` the bytes stay in the
    // socket for a clear-text reader (a peek); otherwise what came is read
    // at once and recv() hands it out first.
    int first_byte(unsigned char& byte, bool leave)
    {
        if (!ready(true, false))
            return MBEDTLS_ERR_SSL_TIMEOUT;
        int n = 0;
        if (leave) {
            n = ::recv(h_, reinterpret_cast<char*>(&byte), 1, MSG_PEEK);
            peeked_ = n > 0;
        } else {
            early_.resize(EARLY_READ);
            n = ::recv(h_, reinterpret_cast<char*>(early_.data()), static_cast<int>(early_.size()), 0);
            early_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            if (n > 0)
                byte = early_[0];
        }
        if (n == SOCKET_ERROR)
            return failed(MBEDTLS_ERR_NET_RECV_FAILED);
        return n > 0 ? 1 : 0;
    }

private:
    int failed(int code)
    {
        error_ = WSAGetLastError();
        return error_ == WSAETIMEDOUT ? MBEDTLS_ERR_SSL_TIMEOUT : code;
    }
    // Before a call: false once the deadline has passed. Waits for what is
    // left of it unless the call cannot block (`will_not_block`) or is the
    // first that may block under a deadline the socket's time-outs already
    // bound (what ran before it did not wait, so it ends about as late).
    bool ready(bool readable, bool will_not_block)
    {
        if (end_ == 0)
            return true;
        if (will_not_block || std::exchange(socket_bounds_next_, false)) {
            if (GetTickCount64() < end_)
                return true;
            error_ = WSAETIMEDOUT;
            return false;
        }
        ULONGLONG now = GetTickCount64();
        DWORD left = now < end_ ? static_cast<DWORD>(end_ - now) : 0;
        int rc = 0;
        if (left > 0) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(h_, &set);
            timeval wait{static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
            rc = select(0, readable ? &set : nullptr, readable ? nullptr : &set, nullptr, &wait);
        }
        if (rc == SOCKET_ERROR)
            error_ = WSAGetLastError();
        else if (rc == 0)
            error_ = WSAETIMEDOUT;
        return rc > 0;
    }

    SOCKET h_;
    int socket_time_out_;
    ULONGLONG end_ = 0;
    bool socket_bounds_next_ = false;
    bool peeked_ = false;
    std::vector<unsigned char> early_;  // read by first_byte(), not yet handed out
    std::size_t early_taken_ = 0;
    std::size_t sent_ = 0;
    int error_ = 0;
};

// A handshake is a few small messages each way: without this, Nagle's
// algorithm and the peer's delayed acknowledgement add tens of milliseconds
// to every one.
void set_no_delay(SOCKET h)
{
    BOOL on = TRUE;
    setsockopt(h, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

}  // namespace

std::FILE* open_tls_file(const char* path)
{
    return _wfopen(utf8_to_wstring(path).c_str(), L"rb");
}

int tls_accept(qrn_socket& s, int time_limit)
{
    if (!tls_incoming_set())
        return SUCCEED;
    const int modes = tls_incoming_modes();
    const std::string peer = std::string("\"") + peer_ip_text(s) + "\"";
    SOCKET h = static_cast<SOCKET>(s.handle);
    if (time_limit > 0)
        apply_time_limit(s, time_limit);
    auto transport = std::make_unique<socket_transport>(h, s.handle_time_limit);
    transport->set_deadline(time_limit);

    // Only a listener that may serve clear text leaves the first bytes in
    // the socket; a TLS-only one reads them with one call fewer.
    unsigned char first = 0;
    int got = transport->first_byte(first, (modes & TLS_MODE_NONE) != 0);
    if (got <= 0) {
        set_tcp_error("connection from %s closed before its first byte: %s", peer.c_str(),
                      got == 0 ? "connection closed by peer" : transport->error_text().c_str());
        return FAIL;
    }
    const bool tls_hello = first == TLS_HANDSHAKE_RECORD;
    if (!tls_hello) {
        if (modes & TLS_MODE_NONE)
            return SUCCEED;
        set_tcp_error("connection from %s rejected: clear text, but \"TLSIncoming\" accepts only TLS",
                      peer.c_str());
        return FAIL;
    }
    if ((modes & (TLS_MODE_PSK | TLS_MODE_CERT)) == 0) {
        set_tcp_error("connection from %s rejected: TLS, but \"TLSIncoming\" accepts only clear text",
                      peer.c_str());
        return FAIL;
    }
    set_no_delay(h);
    return tls_start(s, tls_role::SERVER, std::move(transport), nullptr, peer.c_str(),
                     time_limit);
}

int tls_connect(qrn_socket& s, const char* host, int time_limit)
{
    if ((tls_outgoing_mode() & (TLS_MODE_PSK | TLS_MODE_CERT)) == 0)
        return SUCCEED;
    SOCKET h = static_cast<SOCKET>(s.handle);
    set_no_delay(h);
    const std::string peer = std::string("[") + host + "]";
    if (tls_start(s, tls_role::CLIENT, std::make_unique<socket_transport>(h, s.handle_time_limit),
                  host, peer.c_str(), time_limit) != SUCCEED) {
        tcp_close_socket(s);
        return FAIL;
    }
    return SUCCEED;
}
