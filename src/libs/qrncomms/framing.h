#pragma once
// Portable core of the transport: the receive state machine fed by any byte
// source, the frame header and the last-error text. The Windows socket code
// and the fuzz target both drive it.

#include "qrncomms/comms.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Where a receive gets its bytes from: a socket, or scripted bytes in tests.
class byte_source {
public:
    virtual ~byte_source() = default;
    // Reads at most `size` bytes: the count read, 0 once the peer has closed,
    // or -1 on an error.
    virtual long read(char* buf, std::size_t size) = 0;
    // Text of the last read error, for "QRN_TCP_READ() failed: %s".
    virtual std::string error_text() = 0;
    // The peer's address, for the oversized-message warning.
    virtual std::string peer_text() = 0;
};

// Hands out the bytes of another source as a socket would, but with fewer
// calls: a small read (a message's start or header) is served from one read
// of up to sizeof s.read_ahead bytes, and what is left stays in the object
// for the following reads, also those of the next message. A larger read on
// an empty buffer goes straight to the source, so its count is the source's
// own, which the unframed rules depend on.
class read_ahead_source : public byte_source {
public:
    read_ahead_source(qrn_socket& s, byte_source& raw) : s_(s), raw_(raw) {}
    long read(char* buf, std::size_t size) override;
    std::string error_text() override { return raw_.error_text(); }
    std::string peer_text() override { return raw_.peer_text(); }

private:
    qrn_socket& s_;
    byte_source& raw_;
};

// Receives one message into s.static_buf or s.heap_buf (tcp_recv_message
// without the socket options), keeping at most `keep` data bytes. Returns
// FAIL or the byte count.
int recv_message_from(qrn_socket& s, byte_source& source, char** data, int flags,
                      std::size_t keep = QRN_MAX_FRAMED_SIZE);

// The 13 header bytes announcing `length` data bytes.
std::array<unsigned char, QRN_FRAME_HEADER_SIZE> frame_header(std::uint64_t length);

// Stores the last error text (cut at 255 bytes).
void set_tcp_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Drops what the object knows of its connection (read-ahead bytes, peer
// address, time-outs in effect), when the connection changes.
void forget_connection(qrn_socket& s);

// Frees s.heap_buf (assigning an empty string would keep its block).
void free_heap_buf(qrn_socket& s);

// Closes one socket handle (the platform's close).
void close_socket_handle(qrn_socket_handle h);
