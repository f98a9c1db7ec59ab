// The receive state machine over scripted peers: each packet is what one
// read may return at most, and the script ends with the peer closing or
// with a read that runs into the time limit.

#include "qrncomms/framing.h"

#include "qrncommon/common.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

// The two ends tell finished messages from unfinished ones. With close, the read after the last
// packet returns 0; with timeout it returns -1. A case that ends in timeout and still succeeds
// therefore shows that the receive recognised the end of the message itself and did not ask for
// more.
enum class after { close, timeout };

std::string frame(const std::string& data)
{
    auto header = frame_header(data.size());
    // The size is passed because the header holds zero bytes: the length 10 is sent as 0A and
    // seven zeros, and a conversion that stops at the first zero would cut the header there. A
    // frame is 13 header bytes plus the data.
    return std::string(reinterpret_cast<const char*>(header.data()), header.size()) + data;
}

// Gives the header without data, so a case can announce a length that its packets do not match,
// such as 20 bytes followed by only ten, or a length beyond what a receive accepts.
std::string header_announcing(std::uint64_t length)
{
    auto header = frame_header(length);
    return std::string(reinterpret_cast<const char*>(header.data()), header.size());
}

// A packet of this text makes the read return an error ("connection reset").
const std::string RESET = std::string("\0RESET\0", 7);

// Plays the packets from the front of the queue and then the chosen end. Reading consumes the
// script, so what is left afterwards shows how far a receive went, and the counter shows how many
// reads that took.
class scripted_peer : public byte_source {
public:
    scripted_peer(std::vector<std::string> packets, after end)
        : packets_(packets.begin(), packets.end()), end_(end) {}

    long read(char* buf, std::size_t size) override
    {
        // Counted before anything else, so reads that report the close, the timeout or a reset
        // count too.
        ++reads;
        if (packets_.empty()) {
            if (end_ == after::close)
                return 0;
            error_ = "timed out";
            return -1;
        }
        std::string& packet = packets_.front();
        // The marker has to be recognised before the copy below, or its seven bytes would be
        // delivered as data. It is removed once reported, so it does not show up among the unread
        // bytes.
        if (packet == RESET) {
            packets_.pop_front();
            error_ = "reset";
            return -1;
        }
        // One read never joins two packets, which is what lets a case decide where the stream is
        // split. A packet larger than the buffer is handed out over several reads, its remainder
        // staying at the front.
        std::size_t n = std::min(size, packet.size());
        std::memcpy(buf, packet.data(), n);
        packet.erase(0, n);
        // A used-up packet must go at once: left in the queue, it would make the next read return
        // 0, which means that the peer closed. For the same reason a script must not contain an
        // empty packet.
        if (packet.empty())
            packets_.pop_front();
        return static_cast<long>(n);
    }
    std::string error_text() override { return error_; }
    std::string peer_text() override { return "192.0.2.1"; }

    // Bytes the receive left unread.
    std::string unread() const
    {
        std::string rest;
        for (const auto& p : packets_)
            rest += p;
        return rest;
    }

    int reads = 0;

private:
    // The front element may be the remainder of a packet that was read in part.
    std::deque<std::string> packets_;
    after end_;
    // Set just before a read returns -1; the receive puts this text after "QRN_TCP_READ() failed:
    // ".
    std::string error_;
};

struct recv_case {
    const char* name;
    std::vector<std::string> packets;
    after end;
    int flags;
    // For a frame this is the number of data bytes plus five, for the magic and the version; the
    // eight length bytes are not counted. "agent.ping" has 10 bytes, so its frame gives 15, and an
    // empty frame gives 5. Unframed text counts just its own bytes, and a close before any data
    // gives 0.
    int rc;            // expected result
    std::string data;  // expected data (when rc is not FAIL)
    // 0 when the text fits the buffer inside the socket object, 1 when it had to go to the heap.
    // The cases fix the border: 2046 data bytes stay inside and 2047 do not, framed or not.
    int in_heap;
    std::string error; // expected last error (FAIL cases); "" = left untouched
    std::string unread;
};

std::string text_of(char c, std::size_t n)
{
    return std::string(n, c);
}

// The names tell what each case varies. Several neighbours differ in one thing only, so that the
// rule between them shows: the same bytes followed by close or by silence, a length on either side
// of a limit, or a packet split at another place. Changing one of such a pair usually means
// looking at the other.
std::vector<recv_case> recv_cases()
{
    // 5 + 2985 + 6 + 4 = 3000 bytes: the end tag is followed by four spaces, so it is near the end
    // of the text but not the last thing in it.
    const std::string req3000 = "<req>" + text_of('k', 2985) + "</req>" + text_of(' ', 4);
    const std::string long_key = text_of('x', 3000);
    // Five bytes is as long as magic and version together, and that is the border for unframed
    // text received without flags. "abc" or "QRND" alone is returned after the first read, while
    // five bytes without a line feed make the receive wait for more: a close then gives 5, silence
    // gives FAIL.
    const std::string five = "abcde";
    return {
        {"framed ping", {frame("agent.ping")}, after::timeout, 0, 15, "agent.ping", 0, "", ""},
        // A magic split over two reads is not recognised: the 4 bytes are a short unframed text.
        {"magic in two reads", {"QRND", "\x01", "rest"}, after::timeout, 0, 4, "QRND", 0, "", "\x01rest"},
        {"framed header then data in pieces", {header_announcing(4), "ab", "cd"}, after::timeout, 0, 9,
         "abcd", 0, "", ""},
        {"unframed line", {"agent.ping\n"}, after::timeout, 0, 11, "agent.ping\n", 0, "", ""},
        {"unframed CRLF", {"agent.ping\r\n"}, after::timeout, 0, 12, "agent.ping\r\n", 0, "", ""},
        {"short text", {"abc"}, after::timeout, 0, 3, "abc", 0, "", ""},
        {"peer closes at once", {}, after::close, 0, 0, "", 0, "", ""},
        {"empty frame", {frame("")}, after::timeout, 0, 5, "", 0, "", ""},
        {"five bytes then close", {five}, after::close, 0, 5, five, 0, "", ""},
        {"five bytes then silence", {five}, after::timeout, 0, FAIL, "", 0,
         "QRN_TCP_READ() failed: timed out", ""},
        {"five bytes with a line feed", {"abcd\n"}, after::timeout, 0, 5, "abcd\n", 0, "", ""},
        {"nothing at all", {}, after::timeout, 0, FAIL, "", 0, "QRN_TCP_READ() failed: timed out", ""},
        {"reset mid-request", {"agent", RESET}, after::timeout, 0, FAIL, "", 0,
         "QRN_TCP_READ() failed: reset", ""},
        {"reset mid-frame", {header_announcing(100), "abc", RESET}, after::timeout, 0, FAIL, "", 0,
         "QRN_TCP_READ() failed: reset", ""},
        {"reset in the long phase", {long_key.substr(0, 2500), RESET}, after::timeout, RECV_UNTIL_CLOSE,
         FAIL, "", 0, "QRN_TCP_READ() failed: reset", ""},
        {"header cut short", {"QRND\x01", std::string("\x03\0\0", 3)}, after::close, 0, FAIL, "", 0, "", ""},
        {"header cut short, silence", {"QRND\x01"}, after::timeout, 0, FAIL, "", 0,
         "QRN_TCP_READ() failed: timed out", ""},
        {"header above 128 MiB", {header_announcing(134217729) + "data"}, after::timeout, 0, FAIL, "", 0,
         "", "data"},
        {"header of huge length", {header_announcing(~0ULL) + "data"}, after::timeout, 0, FAIL, "", 0, "",
         "data"},
        // A frame cut short by the peer's close is what the peer sent.
        {"header of exactly 128 MiB", {header_announcing(134217728) + "data"}, after::close, 0, 9, "data", 0,
         "", ""},
        {"frame shorter than announced", {header_announcing(20) + "agent.ping"}, after::close, 0, 15,
         "agent.ping", 0, "", ""},
        {"frame shorter than announced, in pieces", {header_announcing(10), "agent", ".pi"}, after::close, 0,
         13, "agent.pi", 0, "", ""},
        {"long frame shorter than announced", {header_announcing(3000) + text_of('s', 2500)}, after::close,
         0, 2505, text_of('s', 2500), 1, "", ""},
        {"frame shorter than announced, silence", {header_announcing(10) + "abc"}, after::timeout, 0, FAIL,
         "", 0, "QRN_TCP_READ() failed: timed out", ""},
        // The length field may arrive in any number of pieces.
        {"length field in pieces", {"QRND\x01", std::string("\x03\0", 2), std::string("\0\0\0", 3),
                                    std::string("\0\0\0abc", 6)},
         after::timeout, 0, 8, "abc", 0, "", ""},
        {"length field cut, silence", {"QRND\x01", std::string("\x03\0\0", 3)}, after::timeout, 0, FAIL, "",
         0, "QRN_TCP_READ() failed: timed out", ""},
        {"frame surplus stays unread", {frame("abc") + "EXTRA"}, after::timeout, 0, 8, "abc", 0, "",
         "EXTRA"},
        {"framed 2046", {frame(text_of('a', 2046))}, after::timeout, 0, 2051, text_of('a', 2046), 0, "",
         ""},
        {"framed 2047", {frame(text_of('a', 2047))}, after::timeout, 0, 2052, text_of('a', 2047), 1, "",
         ""},
        {"framed 2048", {frame(text_of('a', 2048))}, after::timeout, 0, 2053, text_of('a', 2048), 1, "",
         ""},
        {"framed 16384 and one", {frame(text_of('b', 16385))}, after::timeout, 0, 16390,
         text_of('b', 16385), 1, "", ""},
        {"framed 3000 with surplus", {frame(long_key) + "NEXT"}, after::timeout, 0, 3005, long_key, 1, "",
         "NEXT"},
        {"unframed 3000 in one packet", {long_key}, after::timeout, 0, 3000, long_key, 1, "", ""},
        {"req 3000 in packets", {req3000.substr(0, 1000), req3000.substr(1000, 1000), req3000.substr(2000)},
         after::timeout, 0, 3000, req3000, 1, "", ""},
        {"req until its end tag", {"<req>abc", "def</req>"}, after::timeout, 0, 17, "<req>abcdef</req>", 0,
         "", ""},
        {"req end tag far from the end", {"<req>a</req>" + text_of('z', 20)}, after::close, 0, 32,
         "<req>a</req>" + text_of('z', 20), 0, "", ""},
        {"req cut by close", {"<req>abc"}, after::close, 0, 8, "<req>abc", 0, "", ""},
        {"unframed 2046 line", {text_of('c', 2045) + "\n"}, after::timeout, 0, 2046,
         text_of('c', 2045) + "\n", 0, "", ""},
        {"unframed 2047 line", {text_of('c', 2046) + "\n"}, after::timeout, 0, 2047,
         text_of('c', 2046) + "\n", 1, "", ""},
        {"until close", {"abcdefgh", "ijkl\n", "mnop"}, after::close, RECV_UNTIL_CLOSE, 17,
         "abcdefghijkl\nmnop", 0, "", ""},
        {"until close, short first read", {"ab", "cd"}, after::close, RECV_UNTIL_CLOSE, 4, "abcd", 0, "",
         ""},
        {"until close, closed at once", {}, after::close, RECV_UNTIL_CLOSE, 0, "", 0, "", ""},
        {"until close, long", {long_key.substr(0, 2000), long_key.substr(2000)}, after::close,
         RECV_UNTIL_CLOSE, 3000, long_key, 1, "", ""},
        {"until close, silence", {"abcdefgh"}, after::timeout, RECV_UNTIL_CLOSE, FAIL, "", 0,
         "QRN_TCP_READ() failed: timed out", ""},
        {"framed with until close", {frame("{\"response\":\"success\"}")}, after::timeout,
         RECV_UNTIL_CLOSE, 27, "{\"response\":\"success\"}", 0, "", ""},
    };
}

// What the object keeps for the next receive on its connection.
std::string read_ahead_of(const qrn_socket& s)
{
    // Built from start and length, since the kept bytes may be the beginning of a frame, with
    // zeros in it.
    return std::string(s.read_ahead + s.read_ahead_start, s.read_ahead_length);
}

// The table holds for the bare source and through the read-ahead that the
// sockets use: bytes it keeps count as unread, since the next receive on
// the connection gets them.
TEST(RecvMessage, Table)
{
    for (bool through_read_ahead : {false, true}) {
      for (const recv_case& c : recv_cases()) {
        SCOPED_TRACE(std::string(c.name) + (through_read_ahead ? " (read-ahead)" : ""));
        // A known text to compare with below: it shows whether the receive set an error of its
        // own, and it keeps the error of the case before from being taken for this one's.
        set_tcp_error("untouched");
        qrn_socket s;
        scripted_peer peer(c.packets, c.end);
        read_ahead_source buffered(s, peer);
        // The cast gives both branches the common type byte_source, so the choice yields a
        // reference to one of the two objects and not a copy.
        byte_source& source = through_read_ahead ? static_cast<byte_source&>(buffered) : peer;
        char* data = nullptr;
        int rc = recv_message_from(s, source, &data, c.flags);
        ASSERT_EQ(rc, c.rc);
        // This holds for FAIL as well: the caller gets a pointer in either case.
        ASSERT_NE(data, nullptr);
        if (rc != FAIL) {
            EXPECT_EQ(std::string(data), c.data);
            EXPECT_EQ(data[c.data.size()], '\0');
            EXPECT_EQ(s.in_heap, c.in_heap);
            // The flag and the pointer must agree: the text lies in static_buf exactly when
            // in_heap is 0.
            EXPECT_EQ(data == s.static_buf, c.in_heap == 0);
        }
        // Also checked after success, which must leave the last error alone. Some failures set no
        // text either, such as a header cut short by the close or a length above the limit.
        EXPECT_EQ(std::string(tcp_last_error()), c.error.empty() ? "untouched" : c.error);
        // Read-ahead bytes came off the connection first, so they go before what the peer still
        // holds.
        EXPECT_EQ(read_ahead_of(s) + peer.unread(), c.unread);
      }
    }
}

// Messages that arrive together are all received, in order, and a short
// request costs one read.
TEST(ReadAhead, MessagesArrivingTogetherStayApart)
{
    const std::string long_text(3000, 'L');
    struct {
        const char* name;
        std::vector<std::string> packets;
        std::vector<std::string> messages;
        // Number of reads for the whole case. In the last one, the first packet ends after the
        // first length byte, 02, and the second brings seven zeros and "xy", so two reads serve
        // both messages.
        int reads;
    } cases[] = {
        {"two frames", {frame("agent.ping") + frame("second")}, {"agent.ping", "second"}, 1},
        {"frame then line", {frame("one") + "agent.ping\n"}, {"one", "agent.ping\n"}, 1},
        {"long frame then short", {frame(long_text) + frame("tail")}, {long_text, "tail"}, 2},
        {"second header split", {frame("a") + "QRND\x01\x02", std::string("\0\0\0\0\0\0\0xy", 9)},
         {"a", "xy"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qrn_socket s;
        scripted_peer peer(c.packets, after::timeout);
        read_ahead_source source(s, peer);
        for (const std::string& expected : c.messages) {
            char* data = nullptr;
            // The peer times out after its packets, so a receive that overlooked a message already
            // read ahead would fail here.
            ASSERT_NE(recv_message_from(s, source, &data, 0), FAIL);
            EXPECT_EQ(std::string(data), expected);
        }
        EXPECT_EQ(peer.reads, c.reads);
        EXPECT_EQ(read_ahead_of(s) + peer.unread(), "");
    }
}

TEST(ReadAhead, ForgottenWithTheConnection)
{
    qrn_socket s;
    scripted_peer peer({frame("one") + "stale"}, after::close);
    read_ahead_source source(s, peer);
    char* data = nullptr;
    ASSERT_EQ(recv_message_from(s, source, &data, 0), 8);
    ASSERT_EQ(read_ahead_of(s), "stale");
    // Without this call the next receive would find "stale" in the read-ahead and, with the peer
    // closed, return those 5 bytes as a message of the new connection.
    forget_connection(s);
    ASSERT_EQ(recv_message_from(s, source, &data, 0), 0);
    EXPECT_STREQ(data, "");
}

TEST(RecvMessage, UnframedStopsAtSixteenMiB)
{
    const std::size_t limit = 16777216;
    // 256 packets of 65536 bytes make exactly the limit, so "beyond" starts at the first byte too
    // many. Reaching the limit ends the receive with success, not with FAIL.
    std::vector<std::string> packets(limit / 65536, std::string(65536, 'u'));
    packets.push_back("beyond");
    scripted_peer peer(packets, after::close);
    qrn_socket s;
    char* data = nullptr;
    ASSERT_EQ(recv_message_from(s, peer, &data, RECV_UNTIL_CLOSE), static_cast<int>(limit));
    EXPECT_EQ(std::strlen(data), limit);
    EXPECT_EQ(peer.unread(), "beyond");
}

// A receive keeps what its caller keeps and no more, whatever a frame
// announces: a page server must not make a check hold 128 MiB.
TEST(RecvMessage, KeepsAtMostWhatTheCallerKeeps)
{
    const std::string page = text_of('p', 20000);
    const std::string next = frame("next");
    struct {
        const char* name;
        std::vector<std::string> packets;
        int flags;
        // Upper bound for the data bytes, without the five that a frame adds to the result:
        // keeping 3000 of a 20000-byte frame returns 3005. What happens to the rest depends on the
        // message. A frame's rest stays unread even with RECV_DROP_SURPLUS; in text read until
        // close, that flag reads and discards it, so of two pages 4096 bytes are kept and 35904
        // dropped.
        std::size_t keep;
        int rc;
        std::size_t kept;  // data bytes, all from the start of the message
        std::string unread;
    } cases[] = {
        {"frame past keep, rest left", {frame(page) + next}, 0, 3000, 3005, 3000,
         page.substr(3000) + next},
        {"frame past keep, rest left when dropping", {frame(page) + next},
         RECV_UNTIL_CLOSE | RECV_DROP_SURPLUS, 3000, 3005, 3000, page.substr(3000) + next},
        {"frame within keep", {frame(page) + next}, RECV_UNTIL_CLOSE | RECV_DROP_SURPLUS, 65535,
         20005, 20000, next},
        {"small keep stays static", {frame(page)}, 0, 100, 105, 100, page.substr(100)},
        {"page until close, dropped", {page, page}, RECV_UNTIL_CLOSE | RECV_DROP_SURPLUS, 4096,
         4096, 4096, ""},
        {"page until close, left", {page}, RECV_UNTIL_CLOSE, 4096, 4096, 4096, page.substr(4096)},
        {"nothing kept, all read", {page}, RECV_UNTIL_CLOSE | RECV_DROP_SURPLUS, 0, 0, 0, ""},
        {"greeting cut", {page}, 0, 48, 48, 48, page.substr(48)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qrn_socket s;
        scripted_peer peer(c.packets, after::close);
        char* data = nullptr;
        ASSERT_EQ(recv_message_from(s, peer, &data, c.flags, c.keep), c.rc);
        EXPECT_EQ(std::string(data), text_of('p', c.kept));
        // Bounds the memory held, not just the text returned: a buffer sized by the announced
        // length would give the right text and still fail here.
        EXPECT_LE(s.heap_buf.capacity(), std::max(c.keep, QRN_HEAP_BUF_START));
        EXPECT_EQ(peer.unread(), c.unread);
    }
}

TEST(RecvMessage, HugeAnnouncedFrameHoldsOnlyTheKeptBytes)
{
    // The header of a 128 MiB frame and a first part of its data: the
    // receive stops at what it keeps, the rest stays unread.
    scripted_peer peer({header_announcing(QRN_MAX_FRAMED_SIZE), text_of('h', 200000)}, after::timeout);
    qrn_socket s;
    char* data = nullptr;
    ASSERT_EQ(recv_message_from(s, peer, &data, 0, 65535), 65535 + 5);
    EXPECT_LT(s.heap_buf.capacity(), 2 * 65536u);
    // 134465 bytes remain. The peer would time out after its data, so trying to complete the
    // announced frame would end in FAIL.
    EXPECT_EQ(peer.unread().size(), 200000u - 65535u);
}

TEST(RecvMessage, NextReceiveReleasesTheHeapBuffer)
{
    qrn_socket s;
    char* data = nullptr;
    scripted_peer long_peer({frame(std::string(5000, 'l'))}, after::timeout);
    ASSERT_EQ(recv_message_from(s, long_peer, &data, 0), 5005);
    ASSERT_EQ(s.in_heap, 1);

    scripted_peer short_peer({frame("ok")}, after::timeout);
    ASSERT_EQ(recv_message_from(s, short_peer, &data, 0), 7);
    EXPECT_EQ(s.in_heap, 0);
    // The flag alone would not show that the memory is gone, so the capacity is checked too. It
    // follows that a text from one receive must not be used after the next receive on the same
    // object.
    EXPECT_LT(s.heap_buf.capacity(), QRN_HEAP_BUF_START);
    EXPECT_STREQ(data, "ok");
}

TEST(FrameHeader, MagicVersionAndLittleEndianLength)
{
    auto header = frame_header(0x0102030405060708ULL);
    // The eight length bytes all differ, so a wrong byte order or a lost byte shows up.
    const unsigned char expected[13] = {'Q', 'R', 'N', 'D', 1, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(std::memcmp(header.data(), expected, 13), 0);
}

TEST(LastError, KeepsAtMost255Bytes)
{
    set_tcp_error("%s", std::string(400, 'e').c_str());
    EXPECT_EQ(std::strlen(tcp_last_error()), 255u);
}

TEST(SocketObject, CopySharesListeningSocketsOnly)
{
    qrn_socket listening;
    listening.listen_count = 2;
    listening.listen_handles[0] = 11;
    listening.listen_handles[1] = 12;
    listening.heap_buf = "long message";
    listening.in_heap = 1;

    // The copy takes over the listening handles without owning them. The received text stays with
    // the source: in_heap is 1 there and 0 in the copy.
    qrn_socket copy = listening;
    EXPECT_EQ(copy.listen_count, 2);
    EXPECT_EQ(copy.listen_handles[1], 12u);
    EXPECT_FALSE(copy.owns_listen());
    EXPECT_EQ(copy.handle, QRN_NO_SOCKET);
    EXPECT_EQ(copy.in_heap, 0);
    EXPECT_TRUE(copy.heap_buf.empty());
    listening.listen_count = 0;  // the handles above are not real
}

}  // namespace
