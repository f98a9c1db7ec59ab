#include "qrncomms/framing.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// One text per thread: a caller fetches it right after its own failure,
// and another thread's failure meanwhile (a listener refusing another peer)
// must not put words in its mouth.
thread_local char last_error[256];

void clear_listen_handles(qrn_socket& s)
{
    s.listen_count = 0;
    for (auto& h : s.listen_handles)
        h = QRN_NO_SOCKET;
}

}  // namespace

const char* tcp_last_error()
{
    return last_error;
}

void set_tcp_error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(last_error, sizeof last_error, format, args);
    va_end(args);
}

void forget_connection(qrn_socket& s)
{
    s.read_ahead_start = 0;
    s.read_ahead_length = 0;
    s.peer_address_length = 0;
    s.handle_time_limit = 0;
}

void free_heap_buf(qrn_socket& s)
{
    std::string().swap(s.heap_buf);
    s.in_heap = 0;
}

// read_ahead and peer_address stay unset; their zero lengths mark them as empty. The copy and move
// constructors run this first, so the reset() in their assignment finds no handle to close.
qrn_socket::qrn_socket()
{
    clear_listen_handles(*this);
    std::memset(static_buf, 0, sizeof static_buf);
}

// A copy shares the listening sockets only: each listener thread takes one
// and keeps its own connection state and buffers.
qrn_socket::qrn_socket(const qrn_socket& listening) : qrn_socket()
{
    *this = listening;
}

qrn_socket& qrn_socket::operator=(const qrn_socket& listening)
{
    if (this == &listening)
        return *this;
    // listen_owner is null after this and is not copied, so destroying the copy leaves the shared
    // sockets open.
    reset();
    listen_count = listening.listen_count;
    std::memcpy(listen_handles, listening.listen_handles, sizeof listen_handles);
    time_limit = listening.time_limit;
    listen_time_limit = listening.listen_time_limit;
    return *this;
}

qrn_socket::qrn_socket(qrn_socket&& other) noexcept : qrn_socket()
{
    *this = std::move(other);
}

qrn_socket& qrn_socket::operator=(qrn_socket&& other) noexcept
{
    if (this == &other)
        return *this;
    reset();
    listen_count = other.listen_count;
    std::memcpy(listen_handles, other.listen_handles, sizeof listen_handles);
    handle = other.handle;
    saved_handle = other.saved_handle;
    std::memcpy(static_buf, other.static_buf, sizeof static_buf);
    heap_buf = std::move(other.heap_buf);
    in_heap = other.in_heap;
    is_accepted = other.is_accepted;
    time_limit = other.time_limit;
    listen_owner = std::move(other.listen_owner);
    std::memcpy(read_ahead, other.read_ahead, sizeof read_ahead);
    read_ahead_start = other.read_ahead_start;
    read_ahead_length = other.read_ahead_length;
    std::memcpy(peer_address, other.peer_address, sizeof peer_address);
    peer_address_length = other.peer_address_length;
    handle_time_limit = other.handle_time_limit;
    listen_time_limit = other.listen_time_limit;
    tls = std::move(other.tls);

    clear_listen_handles(other);
    other.handle = QRN_NO_SOCKET;
    other.saved_handle = QRN_NO_SOCKET;
    free_heap_buf(other);
    other.in_heap = 0;
    other.is_accepted = 0;
    forget_connection(other);
    other.listen_time_limit = 0;
    return *this;
}

qrn_socket::~qrn_socket()
{
    reset();
}

void qrn_socket::reset()
{
    tls.reset();
    if (is_accepted) {
        close_socket_handle(handle);
        handle = saved_handle;
    }
    if (handle != QRN_NO_SOCKET)
        close_socket_handle(handle);
    listen_owner.reset();
    clear_listen_handles(*this);
    handle = QRN_NO_SOCKET;
    saved_handle = QRN_NO_SOCKET;
    free_heap_buf(*this);
    in_heap = 0;
    is_accepted = 0;
    time_limit = 0;
    forget_connection(*this);
    listen_time_limit = 0;
    static_buf[0] = '\0';
}
