#include "qrncomms/framing.h"

#include "qrncommon/common.h"
#include "qrnlog/log.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

constexpr unsigned char FRAME_MAGIC[5] = {'Q', 'R', 'N', 'D', 0x01};
// One byte of static_buf is kept for the terminating zero.
constexpr std::size_t STATIC_DATA_MAX = QRN_STATIC_BUF_SIZE - 1;
constexpr std::size_t HEAP_READ_SIZE = QRN_STATIC_BUF_SIZE;

std::uint64_t read_le64(const unsigned char* p)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

bool begins_with_req(std::string_view data)
{
    return data.substr(0, 5) == "<req>";
}

bool req_end_near_tail(std::string_view data)
{
    std::size_t from = data.size() > 10 ? data.size() - 10 : 0;
    return data.substr(from).find("</req>") != std::string_view::npos;
}

// After a short read of an unframed message (without RECV_UNTIL_CLOSE) the
// peer is taken to be done, unless it sent a "<req>" request that has not
// reached its "</req>" yet.
bool unframed_request_done(std::string_view data)
{
    return !begins_with_req(data) || req_end_near_tail(data);
}

// Growth by doubling from the starting size, so a long message costs few
// reallocations; never past what the message may hold, so a 70 MiB frame
// does not take 128 MiB.
void append_doubling(std::string& buf, const char* bytes, std::size_t n, std::size_t most)
{
    if (buf.size() + n > buf.capacity()) {
        std::size_t capacity = std::max(buf.capacity(), QRN_HEAP_BUF_START);
        while (capacity < buf.size() + n)
            capacity *= 2;
        buf.reserve(std::max(std::min(capacity, most), buf.size() + n));
    }
    buf.append(bytes, n);
}

int read_failed(byte_source& source)
{
    set_tcp_error("QRN_TCP_READ() failed: %s", source.error_text().c_str());
    return FAIL;
}

// TCP may split the header anywhere, also inside the length field, so the
// field is read until its 8 bytes are in; the receive's time limit bounds
// the wait. A peer that closes first ends the receive without an error text.
int read_length_field(byte_source& source, unsigned char (&field)[8])
{
    std::size_t have = 0;
    while (have < sizeof field) {
        long n = source.read(reinterpret_cast<char*>(field) + have, sizeof field - have);
        if (n < 0)
            return read_failed(source);
        if (n == 0)
            return FAIL;
        have += static_cast<std::size_t>(n);
    }
    return SUCCEED;
}

struct message_shape {
    bool framed = false;
    bool until_close = false;
    std::uint64_t announced = 0; // data bytes the message may hold
    std::uint64_t expected = 0;  // data bytes to keep at most
    std::size_t length = 0;      // data bytes in static_buf so far
    bool complete = false;       // no further read needed
    bool closed = false;         // the peer closed its side
};

// Steps over the first 5 bytes: either a frame header (then the length is
// read) or the start of an unframed message. Returns SUCCEED or FAIL.
int read_start(qrn_socket& s, byte_source& source, int flags, std::size_t keep, message_shape& m)
{
    long got = source.read(s.static_buf, sizeof FRAME_MAGIC);
    if (got < 0)
        return read_failed(source);
    m.until_close = (flags & RECV_UNTIL_CLOSE) != 0;

    if (got == static_cast<long>(sizeof FRAME_MAGIC) &&
        std::memcmp(s.static_buf, FRAME_MAGIC, sizeof FRAME_MAGIC) == 0) {
        unsigned char length_bytes[8];
        if (read_length_field(source, length_bytes) != SUCCEED)
            return FAIL;
        std::uint64_t length = read_le64(length_bytes);
        if (length > QRN_MAX_FRAMED_SIZE) {
            qrn_log(LVL_WARNING,
                    "Message size %llu from %s exceeds the maximum size %llu bytes. Message ignored.",
                    static_cast<unsigned long long>(length), source.peer_text().c_str(),
                    static_cast<unsigned long long>(QRN_MAX_FRAMED_SIZE));
            return FAIL;
        }
        m.framed = true;
        m.announced = length;
        m.expected = std::min<std::uint64_t>(length, keep);
        m.length = 0;
        return SUCCEED;
    }

    m.announced = QRN_MAX_UNFRAMED_SIZE;
    m.expected = std::min<std::uint64_t>(QRN_MAX_UNFRAMED_SIZE, keep);
    m.closed = got == 0;
    m.complete = m.until_close ? got == 0 : got < static_cast<long>(sizeof FRAME_MAGIC);
    // The first bytes are read before the message's kind is known; past
    // what the caller keeps they are not data.
    m.length = std::min(static_cast<std::size_t>(got), static_cast<std::size_t>(m.expected));
    return SUCCEED;
}

// An unframed request ending with a line feed needs no further read. With
// RECV_UNTIL_CLOSE only the peer's close ends the message: a web page whose
// packet happens to end with a line feed must not be cut there.
bool unframed_line_ended(const qrn_socket& s, const message_shape& m)
{
    return !m.framed && !m.until_close && m.length > 0 && s.static_buf[m.length - 1] == '\n';
}

// Fills static_buf up to its 2047 data bytes or until the message ends.
int read_static(qrn_socket& s, byte_source& source, message_shape& m)
{
    while (!m.complete && m.length < m.expected && m.length < STATIC_DATA_MAX) {
        if (unframed_line_ended(s, m)) {
            m.complete = true;
            break;
        }
        std::size_t room = STATIC_DATA_MAX - m.length;
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, m.expected - m.length));
        long n = source.read(s.static_buf + m.length, want);
        if (n < 0)
            return read_failed(source);
        // A closed peer keeps returning 0, so 0 always ends the message,
        // a frame shorter than announced included: it is what the peer sent.
        if (n == 0) {
            m.complete = true;
            m.closed = true;
            break;
        }
        m.length += static_cast<std::size_t>(n);
        if (!m.framed && !m.until_close && static_cast<std::size_t>(n) < room &&
            unframed_request_done(std::string_view(s.static_buf, m.length))) {
            m.complete = true;
        }
    }
    // A line that fills static_buf exactly is complete as well.
    if (unframed_line_ended(s, m))
        m.complete = true;
    return SUCCEED;
}

// Continues a message that filled static_buf in s.heap_buf.
int read_heap(qrn_socket& s, byte_source& source, message_shape& m)
{
    s.in_heap = 1;
    const std::size_t most = static_cast<std::size_t>(m.expected);
    s.heap_buf.reserve(std::min(QRN_HEAP_BUF_START, most));
    s.heap_buf.assign(s.static_buf, m.length);
    while (!m.complete && s.heap_buf.size() < m.expected) {
        std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(HEAP_READ_SIZE, m.expected - s.heap_buf.size()));
        long n = source.read(s.static_buf, want);
        if (n < 0)
            return read_failed(source);
        if (n == 0) {
            m.closed = true;
            break;
        }
        append_doubling(s.heap_buf, s.static_buf, static_cast<std::size_t>(n), most);
        if (!m.framed && !m.until_close && static_cast<std::size_t>(n) < STATIC_DATA_MAX &&
            unframed_request_done(s.heap_buf)) {
            m.complete = true;
            break;
        }
    }
    m.length = s.heap_buf.size();
    return SUCCEED;
}

// Reads what an unframed message read until close holds past the kept
// bytes and drops it, until the peer closes (at most the unframed limit).
// A frame's surplus stays unread, as for any frame. SUCCEED or FAIL.
int drop_surplus(byte_source& source, const message_shape& m)
{
    if (m.complete || m.closed || m.framed || !m.until_close)
        return SUCCEED;
    char scratch[HEAP_READ_SIZE];
    std::uint64_t consumed = m.length;
    while (consumed < m.announced) {
        std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof scratch, m.announced - consumed));
        long n = source.read(scratch, want);
        if (n < 0)
            return read_failed(source);
        if (n == 0)
            break;
        consumed += static_cast<std::uint64_t>(n);
    }
    return SUCCEED;
}

}  // namespace

int recv_message_from(qrn_socket& s, byte_source& source, char** data, int flags, std::size_t keep)
{
    free_heap_buf(s);
    s.in_heap = 0;
    s.static_buf[0] = '\0';
    *data = s.static_buf;

    message_shape m;
    if (read_start(s, source, flags, keep, m) != SUCCEED)
        return FAIL;
    if (read_static(s, source, m) != SUCCEED)
        return FAIL;
    s.static_buf[m.length] = '\0';

    // A message the static phase already found complete is not read further,
    // even when it happens to fill static_buf exactly.
    if (m.length == STATIC_DATA_MAX) {
        if (read_heap(s, source, m) != SUCCEED)
            return FAIL;
        *data = s.heap_buf.data();
    }
    if ((flags & RECV_DROP_SURPLUS) && drop_surplus(source, m) != SUCCEED)
        return FAIL;
    return static_cast<int>(m.length) + (m.framed ? 5 : 0);
}

long read_ahead_source::read(char* buf, std::size_t size)
{
    // Only reads as small as a header are worth padding: the data reads ask
    // for what the message may still hold.
    const bool small = size <= QRN_FRAME_HEADER_SIZE;
    if (s_.read_ahead_length == 0 && !small)
        return raw_.read(buf, size);
    // A header is not handed out cut where a read-ahead happened to end:
    // the rest of it is read first, as the socket would have delivered it.
    if (small && s_.read_ahead_length < size) {
        std::memmove(s_.read_ahead, s_.read_ahead + s_.read_ahead_start, s_.read_ahead_length);
        s_.read_ahead_start = 0;
        long got = raw_.read(s_.read_ahead + s_.read_ahead_length,
                             sizeof s_.read_ahead - s_.read_ahead_length);
        if (got > 0)
            s_.read_ahead_length += static_cast<std::size_t>(got);
        else if (s_.read_ahead_length == 0)
            return got;
    }
    std::size_t n = std::min(size, s_.read_ahead_length);
    std::memcpy(buf, s_.read_ahead + s_.read_ahead_start, n);
    s_.read_ahead_start += n;
    s_.read_ahead_length -= n;
    return static_cast<long>(n);
}

std::array<unsigned char, QRN_FRAME_HEADER_SIZE> frame_header(std::uint64_t length)
{
    std::array<unsigned char, QRN_FRAME_HEADER_SIZE> header{};
    std::memcpy(header.data(), FRAME_MAGIC, sizeof FRAME_MAGIC);
    for (int i = 0; i < 8; ++i)
        header[5 + i] = static_cast<unsigned char>(length >> (8 * i));
    return header;
}
