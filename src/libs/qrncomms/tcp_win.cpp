// The transport over Windows Sockets.

#include "qrncomms/framing.h"
#include "qrncomms/numeric_address.h"
#include "qrncomms/peer_match.h"
#include "qrncomms/socket_win.h"
#include "qrncomms/tls_session.h"

#include "qrncommon/common.h"
#include "qrncommon/wide.h"
#include "qrnlog/log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Resolves host (none for every local address) and service; 0 or the
// resolver's error code.
int resolve(const char* host, const char* service, int flags, unique_addrinfo& result)
{
    ADDRINFOW hints{};
    hints.ai_flags = flags;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    std::wstring whost = host ? utf8_to_wstring(host) : std::wstring();
    std::wstring wservice = service ? utf8_to_wstring(service) : std::wstring();
    ADDRINFOW* list = nullptr;
    int rc = GetAddrInfoW(host ? whost.c_str() : nullptr, service ? wservice.c_str() : nullptr,
                          &hints, &list);
    result.reset(rc == 0 ? list : nullptr);
    return rc;
}

bool to_ip_address(const sockaddr* address, ip_address& ip)
{
    if (address->sa_family == AF_INET) {
        const auto* in4 = reinterpret_cast<const sockaddr_in*>(address);
        ip.family = 4;
        std::memcpy(ip.bytes.data(), &in4->sin_addr, 4);
        return true;
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        ip.family = 6;
        std::memcpy(ip.bytes.data(), &in6->sin6_addr, 16);
        return true;
    }
    return false;
}

// Every address a Server element names; names are looked up again for
// every connection. An address text is its own answer.
bool resolve_host(const std::string& host, std::vector<ip_address>& addresses)
{
    ip_address numeric;
    if (parse_numeric_address(host, numeric)) {
        addresses.push_back(numeric);
        return true;
    }
    unique_addrinfo resolved;
    if (resolve(host.c_str(), nullptr, 0, resolved) != 0)
        return false;
    for (const ADDRINFOW* ai = resolved.get(); ai != nullptr; ai = ai->ai_next) {
        ip_address ip;
        if (to_ip_address(ai->ai_addr, ip))
            addresses.push_back(ip);
    }
    return true;
}

// Numeric host text of an address; 0 or the error code of the lookup.
int numeric_host(const sockaddr* address, int length, std::string& text)
{
    wchar_t host[NI_MAXHOST];
    int rc = GetNameInfoW(address, length, host, NI_MAXHOST, nullptr, 0, NI_NUMERICHOST);
    if (rc == 0)
        text = wstring_to_utf8(host);
    return rc;
}

bool set_time_outs(SOCKET h, int seconds)
{
    DWORD ms = static_cast<DWORD>(seconds) * 1000;
    const char* value = reinterpret_cast<const char*>(&ms);
    if (setsockopt(h, SOL_SOCKET, SO_RCVTIMEO, value, sizeof ms) == SOCKET_ERROR ||
        setsockopt(h, SOL_SOCKET, SO_SNDTIMEO, value, sizeof ms) == SOCKET_ERROR) {
        set_tcp_error("setsockopt() failed: %s", last_socket_error_text().c_str());
        return false;
    }
    return true;
}

}  // namespace

// An accepted socket takes its time-outs from the listening socket, so a
// listener sets them there once and its connections arrive with them. The
// users of one listening object all pass the same limit (the agent's
// Timeout); another one is still set on the connection itself.
void apply_time_limit(qrn_socket& s, int seconds)
{
    s.time_limit = seconds;
    if (s.handle_time_limit == seconds)
        return;
    if (s.is_accepted && s.listen_time_limit != seconds) {
        bool all_set = true;
        for (int i = 0; i < s.listen_count; ++i)
            all_set = set_time_outs(static_cast<SOCKET>(s.listen_handles[i]), seconds) && all_set;
        s.listen_time_limit = all_set ? seconds : 0;
    }
    if (set_time_outs(static_cast<SOCKET>(s.handle), seconds))
        s.handle_time_limit = seconds;
}

namespace {

// Windows' SO_REUSEADDR lets a second program bind over a port that is
// being listened on and take part of its connections; exclusive use keeps
// the port ours and makes a taken address fail with "address in use".
int set_exclusive_address(SOCKET sock)
{
    BOOL on = TRUE;
    return setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                      sizeof on);
}

// Opens one listening socket on a resolved address. SUCCEED with the socket
// in `out`, FAIL with `skip` set when the address is only to be passed over.
int listen_on(const ADDRINFOW* ai, const char* element, const std::string& port_text,
              unique_socket& out, bool& skip)
{
    skip = false;
    unique_socket sock(socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol));
    if (!sock.valid()) {
        int err = WSAGetLastError();
        set_tcp_error("socket() for [[%s]:%s] failed: %s", element, port_text.c_str(),
                      socket_error_text(err).c_str());
        skip = err == WSAEAFNOSUPPORT;
        return FAIL;
    }
    if (set_exclusive_address(sock.get()) == SOCKET_ERROR) {
        set_tcp_error("setsockopt() with SO_EXCLUSIVEADDRUSE for [[%s]:%s] failed: %s", element,
                      port_text.c_str(), last_socket_error_text().c_str());
    }
    if (bind(sock.get(), ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == SOCKET_ERROR) {
        int err = WSAGetLastError();
        set_tcp_error("bind() for [[%s]:%s] failed: %s", element, port_text.c_str(),
                      socket_error_text(err).c_str());
        skip = err == WSAEADDRINUSE;
        return FAIL;
    }
    if (listen(sock.get(), SOMAXCONN) == SOCKET_ERROR) {
        set_tcp_error("listen() for [[%s]:%s] failed: %s", element, port_text.c_str(),
                      last_socket_error_text().c_str());
        return FAIL;
    }
    out = std::move(sock);
    return SUCCEED;
}

int send_failed(int code)
{
    set_tcp_error("QRN_TCP_WRITE() failed: %s", socket_error_text(code).c_str());
    return FAIL;
}

// The time limit bounds a whole message, measured from the start of the
// call: bounding each socket call alone would let a peer that trickles a
// byte just inside every time-out hold the connection as long as it likes.
class message_deadline {
public:
    explicit message_deadline(int seconds)
        : end_(seconds > 0 ? GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000 : 0)
    {
    }
    bool bounded() const { return end_ != 0; }
    // Milliseconds left, 0 once the limit has passed.
    DWORD remaining_ms() const
    {
        ULONGLONG now = GetTickCount64();
        return now < end_ ? static_cast<DWORD>(end_ - now) : 0;
    }

private:
    ULONGLONG end_;
};

// Sends of one message. The first send waits under the socket's time-out,
// which is the whole limit; a further one (after a short send) only for what
// is left, and the full time-out is put back for the next message.
class bounded_sender {
public:
    bounded_sender(SOCKET h, int seconds, message_deadline deadline)
        : h_(h), seconds_(seconds), deadline_(deadline)
    {
    }
    bounded_sender(const bounded_sender&) = delete;
    bounded_sender& operator=(const bounded_sender&) = delete;
    ~bounded_sender()
    {
        if (shortened_)
            set_send_time_out(static_cast<DWORD>(seconds_) * 1000);
    }

    // One send call; the count sent or SOCKET_ERROR with `error` set.
    int send_part(const char* bytes, int size)
    {
        if (calls_++ > 0 && deadline_.bounded() && !shorten_time_out())
            return SOCKET_ERROR;
        int sent = send(h_, bytes, size, 0);
        if (sent == SOCKET_ERROR)
            error = WSAGetLastError();
        return sent;
    }
    // The first part as header and text in one call.
    int send_parts(WSABUF* parts, DWORD count, DWORD& sent)
    {
        ++calls_;
        if (WSASend(h_, parts, count, &sent, 0, nullptr, nullptr) == SOCKET_ERROR) {
            error = WSAGetLastError();
            return SOCKET_ERROR;
        }
        return 0;
    }

    int error = 0;

private:
    bool set_send_time_out(DWORD ms)
    {
        return setsockopt(h_, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) !=
               SOCKET_ERROR;
    }
    bool shorten_time_out()
    {
        DWORD left = deadline_.remaining_ms();
        if (left == 0) {
            error = WSAETIMEDOUT;
            return false;
        }
        if (!set_send_time_out(left)) {
            error = WSAGetLastError();
            return false;
        }
        shortened_ = true;
        return true;
    }

    SOCKET h_;
    int seconds_;
    message_deadline deadline_;
    int calls_ = 0;
    bool shortened_ = false;
};

int send_all(bounded_sender& sender, const char* bytes, std::size_t size)
{
    while (size > 0) {
        int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
        int sent = sender.send_part(bytes, chunk);
        if (sent == SOCKET_ERROR)
            return send_failed(sender.error);
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return SUCCEED;
}

// connect() bounded by the time limit: the socket time-outs do not apply to
// connect on Windows, so the wait is done with select on a non-blocking
// socket. 0 or the socket error code.
int connect_within(SOCKET h, const sockaddr* address, int length, int seconds)
{
    u_long non_blocking = 1;
    if (ioctlsocket(h, FIONBIO, &non_blocking) == SOCKET_ERROR)
        return WSAGetLastError();
    int err = 0;
    if (connect(h, address, length) == SOCKET_ERROR) {
        err = WSAGetLastError();
        if (err == WSAEWOULDBLOCK) {
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(h, &writable);
            FD_SET(h, &failed);
            timeval limit{seconds, 0};
            int rc = select(0, nullptr, &writable, &failed, &limit);
            if (rc == 0) {
                err = WSAETIMEDOUT;
            } else if (rc == SOCKET_ERROR) {
                err = WSAGetLastError();
            } else {
                int so_error = 0;
                int size = sizeof so_error;
                if (getsockopt(h, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &size) ==
                    SOCKET_ERROR)
                    so_error = WSAGetLastError();
                err = so_error != 0 ? so_error : FD_ISSET(h, &failed) ? WSAECONNREFUSED : 0;
            }
        }
    }
    non_blocking = 0;
    if (ioctlsocket(h, FIONBIO, &non_blocking) == SOCKET_ERROR && err == 0)
        err = WSAGetLastError();
    return err;
}

// The frame header and the text in one call; whatever a short send left is
// sent after it.
int send_framed(bounded_sender& sender, std::string_view text)
{
    auto header = frame_header(text.size());
    WSABUF parts[2];
    parts[0].buf = reinterpret_cast<char*>(header.data());
    parts[0].len = static_cast<ULONG>(header.size());
    parts[1].buf = const_cast<char*>(text.data());
    parts[1].len = static_cast<ULONG>(std::min<std::size_t>(text.size(), 1 << 30));
    DWORD sent = 0;
    if (sender.send_parts(parts, 2, sent) == SOCKET_ERROR)
        return send_failed(sender.error);
    if (sent < header.size()) {
        if (send_all(sender, parts[0].buf + sent, header.size() - sent) != SUCCEED)
            return FAIL;
        sent = static_cast<DWORD>(header.size());
    }
    return send_all(sender, text.data() + (sent - header.size()), text.size() - (sent - header.size()));
}

// The peer address of `handle`, asked once per accepted connection (the
// peer check and the oversized-message warning both want it); false when
// the socket cannot tell it.
bool peer_address_of(qrn_socket& s, sockaddr_storage& peer, int& length)
{
    if (s.is_accepted && s.peer_address_length > 0) {
        length = std::min<int>(s.peer_address_length, sizeof peer);
        std::memcpy(&peer, s.peer_address, static_cast<std::size_t>(length));
        return true;
    }
    length = sizeof peer;
    if (getpeername(static_cast<SOCKET>(s.handle), reinterpret_cast<sockaddr*>(&peer), &length) ==
        SOCKET_ERROR)
        return false;
    if (s.is_accepted) {
        s.peer_address_length = std::clamp<int>(length, 0, sizeof s.peer_address);
        std::memcpy(s.peer_address, &peer, static_cast<std::size_t>(s.peer_address_length));
    }
    return true;
}

// With one listening socket accept() itself waits; several need select to
// find the one a connection arrived on, and so does a retry after a lost
// race, so that it waits for the next connection instead of spinning.
SOCKET ready_listen_socket(const qrn_socket& s, bool wait_first)
{
    if (s.listen_count == 1 && !wait_first)
        return static_cast<SOCKET>(s.listen_handles[0]);
    // FD_SET ignores duplicates and stops at FD_SETSIZE (64) sockets.
    fd_set readable;
    FD_ZERO(&readable);
    for (int i = 0; i < s.listen_count; ++i)
        FD_SET(static_cast<SOCKET>(s.listen_handles[i]), &readable);
    if (select(0, &readable, nullptr, nullptr, nullptr) == SOCKET_ERROR) {
        set_tcp_error("select() failed: %s", last_socket_error_text().c_str());
        return INVALID_SOCKET;
    }
    for (int i = 0; i < s.listen_count; ++i) {
        if (FD_ISSET(static_cast<SOCKET>(s.listen_handles[i]), &readable))
            return static_cast<SOCKET>(s.listen_handles[i]);
    }
    set_tcp_error("accept() failed: %s", last_socket_error_text().c_str());
    return INVALID_SOCKET;
}

// The connection that made a listening socket ready was gone when accept()
// came: another thread took it (Wine then fails a blocking accept with "would
// block" instead of waiting on), or its peer reset it. Nothing was lost; the
// caller waits for the next one.
bool connection_gone_before_accept(int err)
{
    return err == WSAEWOULDBLOCK || err == WSAECONNRESET || err == WSAECONNABORTED;
}

// The first read waits under the socket's time-out, which is the whole
// limit, so a message that arrives at once costs one call; a further read
// waits with select for what is left of the limit (select leaves the
// socket's time-out as the next message needs it).
class socket_source : public byte_source {
public:
    socket_source(qrn_socket& s, message_deadline deadline) : s_(s), deadline_(deadline) {}

    long read(char* buf, std::size_t size) override
    {
        SOCKET h = static_cast<SOCKET>(s_.handle);
        if (reads_++ > 0 && deadline_.bounded() && !wait_readable(h))
            return -1;
        int n = recv(h, buf, static_cast<int>(size), 0);
        if (n == SOCKET_ERROR) {
            error_ = WSAGetLastError();
            return -1;
        }
        return n;
    }
    std::string error_text() override { return socket_error_text(error_); }
    std::string peer_text() override { return peer_ip_text(s_); }

private:
    // A limit that passes fails as a read that timed out does.
    bool wait_readable(SOCKET h)
    {
        DWORD left = deadline_.remaining_ms();
        int rc = 0;
        if (left > 0) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(h, &readable);
            timeval wait{static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
            rc = select(0, &readable, nullptr, nullptr, &wait);
        }
        if (rc == SOCKET_ERROR)
            error_ = WSAGetLastError();
        else if (rc == 0)
            error_ = WSAETIMEDOUT;
        return rc > 0;
    }

    qrn_socket& s_;
    message_deadline deadline_;
    int reads_ = 0;
    int error_ = 0;
};

}  // namespace

void listen_socket_set_close::operator()(listen_socket_set* set) const
{
    delete set;
}

void close_socket_handle(qrn_socket_handle h)
{
    if (h != QRN_NO_SOCKET)
        closesocket(static_cast<SOCKET>(h));
}

int ensure_winsock()
{
    static std::once_flag once;
    static int started_rc = 0;
    std::call_once(once, [] {
        WSADATA data;
        started_rc = WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (started_rc != 0) {
        set_tcp_error("WSAStartup() failed: %s", socket_error_text(started_rc).c_str());
        return FAIL;
    }
    return SUCCEED;
}

int qrn_tcp_listen(qrn_socket& s, const char* listen_ip, unsigned short port)
{
    s.reset();
    if (ensure_winsock() != SUCCEED)
        return FAIL;
    std::string port_text = std::to_string(port);
    std::vector<std::string> elements;
    if (listen_ip != nullptr)
        elements = split_address_list(listen_ip);
    else
        elements.emplace_back();  // once, with no address

    std::vector<unique_socket> opened;
    for (const std::string& element : elements) {
        const char* shown = listen_ip != nullptr ? element.c_str() : "-";
        unique_addrinfo list;
        int rc = resolve(listen_ip != nullptr ? element.c_str() : nullptr, port_text.c_str(),
                         AI_PASSIVE | AI_NUMERICHOST, list);
        if (rc != 0) {
            set_tcp_error("cannot resolve address [[%s]:%s]: [%d] %s", shown, port_text.c_str(), rc,
                          socket_message_text(rc).c_str());
            return FAIL;
        }
        for (const ADDRINFOW* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
            if (opened.size() == QRN_MAX_LISTEN_SOCKETS) {
                set_tcp_error("not enough space for socket [[%s]:%s]", shown, port_text.c_str());
                return FAIL;
            }
            if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6)
                continue;
            unique_socket sock;
            bool skip = false;
            if (listen_on(ai, shown, port_text, sock, skip) != SUCCEED) {
                if (skip)
                    continue;
                return FAIL;
            }
            opened.push_back(std::move(sock));
        }
    }

    if (opened.empty()) {
        set_tcp_error("qrn_tcp_listen() fatal error: unable to serve on any address [[%s]:%hu]",
                      listen_ip != nullptr ? listen_ip : "-", port);
        return FAIL;
    }
    for (const unique_socket& sock : opened)
        s.listen_handles[s.listen_count++] = static_cast<qrn_socket_handle>(sock.get());
    s.listen_owner.reset(new listen_socket_set{std::move(opened)});
    return SUCCEED;
}

int tcp_accept_connection(qrn_socket& s)
{
    tcp_close_accepted(s);

    SOCKET accepted = INVALID_SOCKET;
    for (bool lost_race = false; accepted == INVALID_SOCKET;) {
        SOCKET ready = ready_listen_socket(s, lost_race);
        if (ready == INVALID_SOCKET)
            return FAIL;
        // No address from accept(): under Wine it costs the same getpeername,
        // and fails the accept of a connection reset meanwhile.
        accepted = accept(ready, nullptr, nullptr);
        if (accepted == INVALID_SOCKET) {
            int err = WSAGetLastError();
            lost_race = connection_gone_before_accept(err);
            if (!lost_race) {
                set_tcp_error("accept() failed: %s", socket_error_text(err).c_str());
                return FAIL;
            }
        }
    }
    s.saved_handle = s.handle;
    s.handle = static_cast<qrn_socket_handle>(accepted);
    s.is_accepted = 1;
    forget_connection(s);
    s.handle_time_limit = s.listen_time_limit;
    return SUCCEED;
}

void tcp_close_accepted(qrn_socket& s)
{
    if (!s.is_accepted)
        return;
    s.tls.reset();
    SOCKET h = static_cast<SOCKET>(s.handle);
    shutdown(h, SD_BOTH);
    closesocket(h);
    s.handle = s.saved_handle;
    s.saved_handle = QRN_NO_SOCKET;
    s.is_accepted = 0;
    forget_connection(s);
    // A listener lives as long as the agent: a large request's buffer must
    // not stay with it until the next request.
    free_heap_buf(s);
}

int tcp_check_peer(qrn_socket& s, const char* allowed_hosts, int allow_if_empty)
{
    if (allow_if_empty == 1 && (allowed_hosts == nullptr || *allowed_hosts == '\0'))
        return SUCCEED;

    sockaddr_storage peer{};
    int peer_length = 0;
    if (!peer_address_of(s, peer, peer_length)) {
        set_tcp_error("connection rejected, getpeername() failed: %s", last_socket_error_text().c_str());
        // An accepted connection without a peer address was closed by its
        // peer already: nobody to refuse.
        return NETWORK_ERROR;
    }
    std::string_view list = allowed_hosts != nullptr ? allowed_hosts : "";
    ip_address peer_ip;
    if (to_ip_address(reinterpret_cast<const sockaddr*>(&peer), peer_ip) &&
        peer_in_list(list, peer_ip, resolve_host))
        return SUCCEED;

    std::string peer_text;
    if (numeric_host(reinterpret_cast<const sockaddr*>(&peer), peer_length, peer_text) == 0) {
        set_tcp_error("connection from \"%s\" rejected, allowed hosts: \"%s\"", peer_text.c_str(),
                      std::string(list).c_str());
    } else {
        set_tcp_error("connection rejected, allowed hosts: \"%s\"", std::string(list).c_str());
    }
    return FAIL;
}

int tcp_connect_to(qrn_socket& s, const char* source_ip, const char* host, unsigned short port,
                   int time_limit)
{
    s.reset();
    if (ensure_winsock() != SUCCEED)
        return FAIL;
    std::string port_text = std::to_string(port);
    unique_addrinfo target;
    if (resolve(host, port_text.c_str(), 0, target) != 0) {
        set_tcp_error("cannot resolve [%s]", host);
        return FAIL;
    }
    const ADDRINFOW* ai = target.get();
    unique_socket sock(socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol));
    if (!sock.valid()) {
        set_tcp_error("cannot create socket [[%s]:%d]: %s", host, static_cast<int>(port),
                      last_socket_error_text().c_str());
        return FAIL;
    }
    if (source_ip != nullptr && *source_ip != '\0') {
        unique_addrinfo source;
        if (resolve(source_ip, nullptr, AI_NUMERICHOST, source) != 0) {
            set_tcp_error("invalid source IP address [%s]", source_ip);
            return FAIL;
        }
        if (bind(sock.get(), source->ai_addr, static_cast<int>(source->ai_addrlen)) == SOCKET_ERROR) {
            set_tcp_error("bind() failed: %s", last_socket_error_text().c_str());
            return FAIL;
        }
    }
    s.handle = static_cast<qrn_socket_handle>(sock.release());
    if (time_limit > 0)
        apply_time_limit(s, time_limit);

    SOCKET h = static_cast<SOCKET>(s.handle);
    int length = static_cast<int>(ai->ai_addrlen);
    int err = 0;
    if (time_limit > 0)
        err = connect_within(h, ai->ai_addr, length, time_limit);
    else if (connect(h, ai->ai_addr, length) == SOCKET_ERROR)
        err = WSAGetLastError();
    // A reset can only end a connection the peer accepted (a closed port
    // refuses); whether it is seen before the connect is noticed depends on
    // scheduling. The connection is made; what follows on it sees the reset.
    if (err == WSAECONNRESET)
        err = 0;
    if (err != 0) {
        set_tcp_error("cannot connect to [[%s]:%d]: %s", host, static_cast<int>(port),
                      socket_error_text(err).c_str());
        tcp_close_socket(s);
        return FAIL;
    }
    return SUCCEED;
}

int tcp_send_message(qrn_socket& s, std::string_view text, int flags, int time_limit)
{
    if (s.tls)
        return tls_send_message(s, text, flags, time_limit);
    message_deadline deadline(time_limit);
    if (time_limit > 0)
        apply_time_limit(s, time_limit);
    bounded_sender sender(static_cast<SOCKET>(s.handle), time_limit, deadline);
    if (flags & SEND_WITH_HEADER)
        return send_framed(sender, text);
    return send_all(sender, text.data(), text.size());
}

int tcp_recv_message(qrn_socket& s, char** data, int flags, int time_limit, std::size_t keep)
{
    if (s.tls)
        return tls_recv_message(s, data, flags, time_limit, keep);
    message_deadline deadline(time_limit);
    if (time_limit > 0)
        apply_time_limit(s, time_limit);
    socket_source socket_bytes(s, deadline);
    read_ahead_source source(s, socket_bytes);
    return recv_message_from(s, source, data, flags, keep);
}

void tcp_close_socket(qrn_socket& s)
{
    tcp_close_accepted(s);
    free_heap_buf(s);
    s.in_heap = 0;
    s.tls.reset();
    if (s.handle != QRN_NO_SOCKET) {
        closesocket(static_cast<SOCKET>(s.handle));
        s.handle = QRN_NO_SOCKET;
    }
    forget_connection(s);
}

const char* peer_ip_text(qrn_socket& s)
{
    thread_local char text[64];
    sockaddr_storage peer{};
    int length = 0;
    std::string numeric;
    if (!peer_address_of(s, peer, length)) {
        set_tcp_error("connection rejected, getpeername() failed: %s", last_socket_error_text().c_str());
    } else if (int rc = numeric_host(reinterpret_cast<const sockaddr*>(&peer), length, numeric); rc != 0) {
        set_tcp_error("connection rejected, getnameinfo() failed: %s", socket_error_text(rc).c_str());
    } else {
        std::snprintf(text, sizeof text, "%s", numeric.c_str());
        return text;
    }
    qrn_log(LVL_WARNING, "Cannot get socket IP address: %s", tcp_last_error());
    std::snprintf(text, sizeof text, "%s", "unknown IP");
    return text;
}
