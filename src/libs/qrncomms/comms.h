#pragma once
// TCP transport of the agent: listening, accepting, peer checks, connecting
// out, and messages framed as "QRND" 0x01 <64-bit little-endian length>.
//
// The operations do not log their failures; they store a text that the
// caller fetches at once with tcp_last_error().

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// A Windows SOCKET value (UINT_PTR); kept as a plain integer so that this
// header stays free of Windows headers.
using qrn_socket_handle = std::uintptr_t;
constexpr qrn_socket_handle QRN_NO_SOCKET = ~static_cast<qrn_socket_handle>(0);

constexpr int QRN_MAX_LISTEN_SOCKETS = 256;
constexpr std::size_t QRN_STATIC_BUF_SIZE = 2048;       // messages up to 2047 bytes
constexpr std::size_t QRN_HEAP_BUF_START = 16384;
constexpr std::uint64_t QRN_MAX_FRAMED_SIZE = 134217728;   // 128 MiB
constexpr std::uint64_t QRN_MAX_UNFRAMED_SIZE = 16777216;  // 16 MiB
constexpr std::size_t QRN_FRAME_HEADER_SIZE = 13;

// tcp_send_message flags
constexpr int SEND_WITH_HEADER = 1;
// The last message of the connection: over TLS its close notice goes out
// with it, in the same call. Nothing else changes.
constexpr int SEND_LAST = 2;
// tcp_recv_message flags
constexpr int RECV_UNTIL_CLOSE = 1;
// With RECV_UNTIL_CLOSE, an unframed message's bytes past those kept are
// read and dropped until the peer closes (at most the unframed limit), so
// the peer sees its whole answer taken and a timing covers all of it.
constexpr int RECV_DROP_SURPLUS = 2;

// The most each kind of receive keeps: a peer may announce or send more, but
// no receive holds more memory than its caller uses.
constexpr std::size_t QRN_KEEP_REQUEST = QRN_MAX_FRAMED_SIZE;  // a passive request
constexpr std::size_t QRN_KEEP_GREETING = 4096;                // a service's first reply

// The listening sockets themselves, owned by the platform's file; only the
// object qrn_tcp_listen() filled holds the set.
struct listen_socket_set;
struct listen_socket_set_close {
    void operator()(listen_socket_set* set) const;
};

// The TLS state of a connection (tls.h); none on a clear-text one.
struct tls_session;
struct tls_session_close {
    void operator()(tls_session* session) const;
};

// One socket object per connection or per set of listening sockets.
//
// Ownership: a connected or accepted socket is owned by the object that holds
// it. The listening sockets belong to the object qrn_tcp_listen() filled; a
// copy of that object (as each listener thread takes) shares the listening
// sockets and starts with no connection and empty buffers of its own.
// Destroying an object closes what it owns.
struct qrn_socket {
    // The listening sockets as this object and its copies use them.
    int listen_count = 0;
    qrn_socket_handle listen_handles[QRN_MAX_LISTEN_SOCKETS];
    std::unique_ptr<listen_socket_set, listen_socket_set_close> listen_owner;
    qrn_socket_handle handle = QRN_NO_SOCKET;
    qrn_socket_handle saved_handle = QRN_NO_SOCKET;
    char static_buf[QRN_STATIC_BUF_SIZE];
    std::string heap_buf;     // long messages; empty otherwise
    int in_heap = 0;
    int is_accepted = 0;
    int time_limit = 0;       // seconds, the last one applied

    // Every socket call is costly (a round trip to the wine server under
    // Wine), so the object remembers what it would otherwise ask again.
    // Bytes received beyond the message just read, for the next receive on
    // this connection.
    char read_ahead[QRN_STATIC_BUF_SIZE - 1];
    std::size_t read_ahead_start = 0;
    std::size_t read_ahead_length = 0;
    // The peer address of the accepted connection once asked (a
    // sockaddr_storage); length 0 when not known yet.
    alignas(8) unsigned char peer_address[128];
    int peer_address_length = 0;
    int handle_time_limit = 0;  // the time-outs in effect on `handle`, 0 = not set here
    int listen_time_limit = 0;  // the time-outs set on the listening sockets, 0 = none
    // Set once a TLS handshake on `handle` has succeeded: messages then go
    // through it. Dropped (with a close notice) before `handle` is closed.
    std::unique_ptr<tls_session, tls_session_close> tls;

    qrn_socket();
    qrn_socket(const qrn_socket& listening);
    qrn_socket& operator=(const qrn_socket& listening);
    qrn_socket(qrn_socket&& other) noexcept;
    qrn_socket& operator=(qrn_socket&& other) noexcept;
    ~qrn_socket();

    // True in the object qrn_tcp_listen() filled.
    bool owns_listen() const { return listen_owner != nullptr; }

    // Releases everything the object owns and returns it to the zeroed state.
    void reset();
};

// The last error text of the calling thread (at most 255 bytes).
const char* tcp_last_error();

// Opens a listening socket on every address of the comma-separated list (all
// addresses when none). SUCCEED or FAIL.
int qrn_tcp_listen(qrn_socket& s, const char* listen_ip, unsigned short port);

// Waits for one connection on the listening sockets and makes it `handle`.
// A connection that is gone before it could be accepted is passed over.
int tcp_accept_connection(qrn_socket& s);

// Closes the accepted connection, if any, frees the heap buffer of its
// message and restores `handle`.
void tcp_close_accepted(qrn_socket& s);

// SUCCEED when the peer of `handle` is one of the comma-separated hosts
// (names are resolved on every call). With allow_if_empty 1 an empty list
// admits everyone; with 0 it admits nobody. FAIL for a refused peer;
// NETWORK_ERROR when the peer's address cannot be read (it has gone).
int tcp_check_peer(qrn_socket& s, const char* allowed_hosts, int allow_if_empty);

// Connects to host:port, from source_ip when it is not none. A time_limit
// above 0 (seconds) bounds the connect and becomes the send and receive
// time-out of the connection.
int tcp_connect_to(qrn_socket& s, const char* source_ip, const char* host,
                   unsigned short port, int time_limit);

// Sends the text, with the frame header first when flags has SEND_WITH_HEADER.
int tcp_send_message(qrn_socket& s, std::string_view text, int flags, int time_limit);

// Receives one message, framed or unframed, keeping at most `keep` data
// bytes: what comes past them is left unread (or dropped with
// RECV_DROP_SURPLUS). A frame announcing more than QRN_MAX_FRAMED_SIZE is
// refused. *data points into the object's buffer (NUL-terminated) until the
// next receive or close. Returns FAIL or the number of data bytes kept (plus
// 5 for a framed message).
int tcp_recv_message(qrn_socket& s, char** data, int flags, int time_limit, std::size_t keep);

// Closes the accepted connection if any, frees the heap buffer, closes `handle`.
void tcp_close_socket(qrn_socket& s);

// Numeric address of the peer of `handle` ("unknown IP" when it cannot be
// read), in a buffer of the calling thread.
const char* peer_ip_text(qrn_socket& s);
