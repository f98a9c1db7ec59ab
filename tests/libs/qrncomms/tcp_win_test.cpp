// The transport over real loopback sockets: a listener in the test thread,
// a client in a second thread.

#include "qrncomms/comms.h"
#include "qrncomms/framing.h"
#include "qrncomms/socket_win.h"

#include "qrncommon/common.h"
#include "support/loopback_win.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// The text comes back by value, so a test can keep it while later calls store another one;
// BrokenRequestsFailCleanly compares such a copy with the text after the receive.
std::string error_text()
{
    return tcp_last_error();
}

// A port bound on both 127.0.0.1 and ::1 for as long as the object lives,
// without listening: connections to it are refused, and no other process
// can take it meanwhile.
struct reserved_port {
    unsigned short port = 0;
    unique_socket v4;
    unique_socket v6;

    reserved_port()
    {
        EXPECT_EQ(ensure_winsock(), SUCCEED);
        for (int attempt = 0; attempt < 20; ++attempt) {
            v4 = loopback_socket(port, -1);
            v6.reset(socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP));
            sockaddr_in6 a6{};
            a6.sin6_family = AF_INET6;
            a6.sin6_addr = in6addr_loopback;
            a6.sin6_port = htons(port);
            if (bind(v6.get(), reinterpret_cast<sockaddr*>(&a6), sizeof a6) == 0)
                return;
        }
        ADD_FAILURE() << "no port free on both loopback addresses";
    }
};

// qrn_tcp_listen on at least `addresses` addresses of `ips`, on a port free
// on both loopback addresses. The port is free only until it is released for
// the listener, so another process may take it in between: then another port
// is tried, and the test keeps the sockets the listener bound.
int listen_on_a_free_port(qrn_socket& listening, const char* ips, int addresses,
                          unsigned short& port)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        port = reserved_port().port;
        qrn_socket s;
        if (qrn_tcp_listen(s, ips, port) == SUCCEED && s.listen_count >= addresses) {
            listening = std::move(s);
            return SUCCEED;
        }
    }
    return FAIL;
}

// A client in its own thread: connects, sends one message, reads the reply.
struct client {
    // The first fields are filled by position, as in client{host, port, request, flags}, so their
    // order is part of how the tests use the struct.
    std::string host;
    unsigned short port;
    std::string request;
    int send_flags = SEND_WITH_HEADER;
    const char* source_ip = nullptr;

    // The results are written by the client thread and may be read only after join(). They start
    // as FAIL, so a thread that returns early at a failed connect or send leaves reply_rc at FAIL
    // and reply empty.
    int connect_rc = FAIL;
    int reply_rc = FAIL;
    std::string reply{};
    std::thread thread{};

    void start()
    {
        thread = std::thread([this] {
            qrn_socket s;
            connect_rc = tcp_connect_to(s, source_ip, host.c_str(), port, 5);
            if (connect_rc != SUCCEED)
                return;
            if (tcp_send_message(s, request, send_flags, 5) != SUCCEED)
                return;
            char* data = nullptr;
            reply_rc = tcp_recv_message(s, &data, 0, 5, QRN_KEEP_REQUEST);
            if (reply_rc != FAIL)
                reply = data;
            tcp_close_socket(s);
        });
    }
    void join()
    {
        if (thread.joinable())
            thread.join();
    }
    ~client() { join(); }
};

class LoopbackListener : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(listen_on_a_free_port(listening, "127.0.0.1,::1", 2, port), SUCCEED)
            << error_text();
        ASSERT_EQ(listening.listen_count, 2);
    }

    // Accepts one client and answers its request with `answer`; returns the
    // request text, or "<FAIL>".
    std::string serve_one(const char* allowed, const std::string& answer)
    {
        qrn_socket worker = listening;  // as a listener thread does
        if (tcp_accept_connection(worker) != SUCCEED)
            return "<FAIL accept " + error_text() + ">";
        std::string request = "<FAIL>";
        if (tcp_check_peer(worker, allowed, 0) != SUCCEED) {
            request = "<REJECTED " + error_text() + ">";
        } else {
            char* data = nullptr;
            if (tcp_recv_message(worker, &data, 0, 5, QRN_KEEP_REQUEST) != FAIL) {
                request = data;
                EXPECT_EQ(tcp_send_message(worker, answer, SEND_WITH_HEADER, 5), SUCCEED);
            }
        }
        tcp_close_accepted(worker);
        EXPECT_EQ(worker.handle, QRN_NO_SOCKET);
        return request;
    }

    unsigned short port = 0;
    qrn_socket listening;
};

// The client keeps its socket open while it waits for the reply, so the requests without a header
// pass only if the receive ends without seeing a close. They arrive unchanged, line end included,
// and an empty frame is a valid, empty request.
TEST_F(LoopbackListener, FramedAndUnframedRequestsOverBothFamilies)
{
    const std::string long_key(3000, 'k');
    struct {
        const char* host;
        std::string request;
        int flags;
        std::string received;
    } cases[] = {
        {"127.0.0.1", "agent.ping", SEND_WITH_HEADER, "agent.ping"},
        {"::1", "agent.ping", SEND_WITH_HEADER, "agent.ping"},
        {"127.0.0.1", "agent.ping\r\n", 0, "agent.ping\r\n"},
        {"127.0.0.1", "abc", 0, "abc"},
        {"::1", "", SEND_WITH_HEADER, ""},
        {"127.0.0.1", long_key, SEND_WITH_HEADER, long_key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + c.request.substr(0, 20));
        client peer{c.host, port, c.request, c.flags};
        peer.start();
        EXPECT_EQ(serve_one("127.0.0.1,::1", "1"), c.received);
        peer.join();
        EXPECT_EQ(peer.connect_rc, SUCCEED);
        // The count covers the body and the 5 bytes before the length field, but not the 8 length
        // bytes: 5 + 1 = 6 for the reply "1".
        EXPECT_EQ(peer.reply_rc, 6);
        EXPECT_EQ(peer.reply, "1");
    }
}

TEST_F(LoopbackListener, LongReplyReachesTheClient)
{
    // Long enough that the client has to gather it from many reads. The expected count is 200000
    // body bytes + 5 = 200005.
    std::string answer(200000, 'r');
    client peer{"127.0.0.1", port, "vfs.file.contents[big]"};
    peer.start();
    EXPECT_EQ(serve_one("127.0.0.1", answer), "vfs.file.contents[big]");
    peer.join();
    EXPECT_EQ(peer.reply_rc, 200005);
    EXPECT_EQ(peer.reply, answer);
}

TEST_F(LoopbackListener, PeerCheckAgainstAllowedLists)
{
    struct {
        const char* host;
        const char* allowed;
        bool admitted;
        std::string rejection;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", true, ""},
        {"127.0.0.1", "localhost", true, ""},
        {"127.0.0.1", "::ffff:127.0.0.1", true, ""},
        {"127.0.0.1", "::127.0.0.1", true, ""},
        {"127.0.0.1", "bad..name,127.0.0.1", true, ""},
        {"127.0.0.1", "127.1", true, ""},  // a short form: the resolver reads it
        {"127.0.0.1", "10.0.0.1,127.0.0.2,::2,127.0.0.1", true, ""},
        {"127.0.0.1", "10.0.0.1,::1", false,
         "connection from \"127.0.0.1\" rejected, allowed hosts: \"10.0.0.1,::1\""},
        {"127.0.0.1", "", false, "connection from \"127.0.0.1\" rejected, allowed hosts: \"\""},
        {"127.0.0.1", "127.0.0.1,", true, ""},
        {"::1", "::1", true, ""},
        {"::1", "127.0.0.1", false, "connection from \"::1\" rejected, allowed hosts: \"127.0.0.1\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " against " + c.allowed);
        client peer{c.host, port, "agent.ping"};
        peer.start();
        std::string got = serve_one(c.allowed, "1");
        peer.join();
        if (c.admitted) {
            EXPECT_EQ(got, "agent.ping");
        } else {
            EXPECT_EQ(got, "<REJECTED " + c.rejection + ">");
            // Closed without a reply: a reset (FAIL) or an orderly close
            // (an empty message), depending on whether the request was read.
            EXPECT_LE(peer.reply_rc, 0);
            EXPECT_TRUE(peer.reply.empty());
        }
    }
}

// With no list at all (nullptr), the last argument alone decides: 0 refuses the peer and 1 admits
// it. The client's request is never read here, so what the client gets back is not checked.
TEST_F(LoopbackListener, EmptyListAdmitsOnlyWhenAskedTo)
{
    for (int allow_if_empty : {0, 1}) {
        client peer{"127.0.0.1", port, "agent.ping"};
        peer.start();
        qrn_socket worker = listening;
        ASSERT_EQ(tcp_accept_connection(worker), SUCCEED) << error_text();
        EXPECT_EQ(tcp_check_peer(worker, nullptr, allow_if_empty), allow_if_empty ? SUCCEED : FAIL);
        tcp_close_accepted(worker);
        peer.join();
    }
}

TEST_F(LoopbackListener, SilentPeerIsDroppedAfterTheTimeLimit)
{
    qrn_socket silent;
    ASSERT_EQ(tcp_connect_to(silent, nullptr, "127.0.0.1", port, 5), SUCCEED) << error_text();
    qrn_socket worker = listening;
    ASSERT_EQ(tcp_accept_connection(worker), SUCCEED);
    char* data = nullptr;
    EXPECT_EQ(tcp_recv_message(worker, &data, 0, 1, QRN_KEEP_REQUEST), FAIL);
    EXPECT_EQ(error_text(), "QRN_TCP_READ() failed: [0x0000274C] A connection attempt failed because the "
                            "connected party did not properly respond after a period of time, or established "
                            "connection failed because connected host has failed to respond.");
    EXPECT_EQ(worker.time_limit, 1);
}

// The length is whatever the caller wants announced and need not match what follows, which lets a
// test build a frame that promises more than it sends.
std::string header_of(std::uint64_t length)
{
    auto header = frame_header(length);
    return std::string(reinterpret_cast<const char*>(header.data()), header.size());
}

// Sends raw bytes from a client socket, then closes it (with a reset when asked).
void send_raw_and_close(const char* host, unsigned short port, const std::string& bytes, bool reset)
{
    qrn_socket s;
    ASSERT_EQ(tcp_connect_to(s, nullptr, host, port, 5), SUCCEED) << error_text();
    ASSERT_EQ(tcp_send_message(s, bytes, 0, 5), SUCCEED);
    if (reset) {
        // Lingering switched on with a time of 0 makes the close send a reset in place of the
        // orderly shutdown. It must be set before tcp_close_socket.
        linger abort_on_close{1, 0};
        setsockopt(static_cast<SOCKET>(s.handle), SOL_SOCKET, SO_LINGER,
                   reinterpret_cast<const char*>(&abort_on_close), sizeof abort_on_close);
    }
    tcp_close_socket(s);
}

TEST_F(LoopbackListener, BrokenRequestsFailCleanly)
{
    const std::string magic("QRND\x01", 5);
    std::string oversized = magic + std::string("\x01\x00\x00\x08\x00\x00\x00\x00", 8) + "data";
    struct {
        const char* name;
        std::string bytes;
        bool reset;
        std::string error_prefix;  // "" = no error text stored
    } cases[] = {
        {"header cut short", magic + std::string("\x03\x00", 2), false, ""},
        {"header above 128 MiB", oversized, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::thread sender([&] { send_raw_and_close("127.0.0.1", port, c.bytes, c.reset); });
        qrn_socket worker = listening;
        ASSERT_EQ(tcp_accept_connection(worker), SUCCEED);
        sender.join();
        tcp_check_peer(worker, "10.0.0.1", 0);  // leaves a known text behind
        std::string before = error_text();
        char* data = nullptr;
        EXPECT_EQ(tcp_recv_message(worker, &data, 0, 5, QRN_KEEP_REQUEST), FAIL);
        if (c.error_prefix.empty())
            EXPECT_EQ(error_text(), before);
        else
            EXPECT_TRUE(error_text().starts_with(c.error_prefix)) << error_text();
        tcp_close_accepted(worker);
    }
}

// A peer that closes before its frame is complete has sent all it will: the
// part is the message. A reset is a read error where the system reports it
// (Windows: 10054); Wine shows it as a close.
TEST_F(LoopbackListener, FrameCutShortByTheCloseIsReceived)
{
    const std::string cut = header_of(100) + "agent.pi";
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        std::thread sender([&] { send_raw_and_close("127.0.0.1", port, cut, reset); });
        qrn_socket worker = listening;
        ASSERT_EQ(tcp_accept_connection(worker), SUCCEED) << error_text();
        sender.join();
        char* data = nullptr;
        int rc = tcp_recv_message(worker, &data, 0, 5, QRN_KEEP_REQUEST);
        if (reset && rc == FAIL) {
            EXPECT_TRUE(error_text().starts_with("QRN_TCP_READ() failed: [0x00002746]")) << error_text();
        } else {
            EXPECT_EQ(rc, 13) << error_text();
            EXPECT_STREQ(data, "agent.pi");
        }
        tcp_close_accepted(worker);
    }
}

// A peer that resets at once leaves no address to check; that is not a
// refusal, which a live peer outside the list still gets.
TEST_F(LoopbackListener, PeerGoneBeforeTheCheckIsToldFromARefusedOne)
{
    send_raw_and_close("127.0.0.1", port, "", true);
    qrn_socket live;
    ASSERT_EQ(tcp_connect_to(live, nullptr, "127.0.0.1", port, 5), SUCCEED) << error_text();
    qrn_socket worker = listening;
    std::vector<int> checks;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(tcp_accept_connection(worker), SUCCEED) << error_text();
        checks.push_back(tcp_check_peer(worker, "10.0.0.1", 0));
        if (checks.back() == NETWORK_ERROR)
            EXPECT_TRUE(error_text().starts_with("connection rejected, getpeername() failed: ")) << error_text();
        tcp_close_accepted(worker);
    }
    EXPECT_EQ(checks, (std::vector<int>{NETWORK_ERROR, FAIL}));
    tcp_close_socket(live);
}

TEST_F(LoopbackListener, SourceAddressIsUsed)
{
    qrn_socket s;
    ASSERT_EQ(tcp_connect_to(s, "127.0.0.1", "127.0.0.1", port, 5), SUCCEED) << error_text();
    qrn_socket worker = listening;
    ASSERT_EQ(tcp_accept_connection(worker), SUCCEED);
    EXPECT_STREQ(peer_ip_text(worker), "127.0.0.1");
    tcp_close_accepted(worker);
    tcp_close_socket(s);

    // A source of the other family cannot be bound.
    EXPECT_EQ(tcp_connect_to(s, "::1", "127.0.0.1", port, 5), FAIL);
    EXPECT_TRUE(error_text().starts_with("bind() failed: [0x")) << error_text();
    EXPECT_EQ(s.handle, QRN_NO_SOCKET);
}

TEST_F(LoopbackListener, AddressInUseIsSkippedForTheFreeOne)
{
    qrn_socket second;
    ASSERT_EQ(qrn_tcp_listen(second, "127.0.0.1,::1,127.0.0.2", port), SUCCEED) << error_text();
    EXPECT_EQ(second.listen_count, 1);  // 127.0.0.2 only

    qrn_socket third;
    EXPECT_EQ(qrn_tcp_listen(third, "127.0.0.1,::1", port), FAIL);
    EXPECT_EQ(error_text(), "qrn_tcp_listen() fatal error: unable to serve on any address [[127.0.0.1,::1]:" +
                                std::to_string(port) + "]");
    EXPECT_EQ(third.listen_count, 0);
}

// The agent closes served connections first, leaving them in TIME_WAIT; a
// restart must still be able to listen on the port.
TEST(Listen, PortCanBeReopenedAfterServedConnections)
{
    unsigned short port = 0;
    {
        qrn_socket s;
        ASSERT_EQ(listen_on_a_free_port(s, "127.0.0.1", 1, port), SUCCEED) << error_text();
        client peer{"127.0.0.1", port, "agent.ping"};
        peer.start();
        qrn_socket worker = s;
        ASSERT_EQ(tcp_accept_connection(worker), SUCCEED);
        char* data = nullptr;
        EXPECT_NE(tcp_recv_message(worker, &data, 0, 5, QRN_KEEP_REQUEST), FAIL);
        EXPECT_EQ(tcp_send_message(worker, "1", SEND_WITH_HEADER, 5), SUCCEED);
        tcp_close_accepted(worker);
        peer.join();
    }
    qrn_socket again;
    EXPECT_EQ(qrn_tcp_listen(again, "127.0.0.1", port), SUCCEED) << error_text();
}

TEST(Listen, ResolutionErrorsNameTheAddress)
{
    qrn_socket s;
    EXPECT_EQ(qrn_tcp_listen(s, "127.0.0.1,not-an-ip", 10050), FAIL);
    EXPECT_TRUE(error_text().starts_with("cannot resolve address [[not-an-ip]:10050]: [")) << error_text();
    EXPECT_EQ(s.listen_count, 0);
}

TEST(Listen, EveryAddressWhenNoneIsGiven)
{
    unsigned short port = 0;
    qrn_socket s;
    ASSERT_EQ(listen_on_a_free_port(s, nullptr, 1, port), SUCCEED) << error_text();
    EXPECT_GE(s.listen_count, 1);
    client peer{"127.0.0.1", port, "agent.ping"};
    peer.start();
    qrn_socket worker = s;
    ASSERT_EQ(tcp_accept_connection(worker), SUCCEED);
    tcp_close_accepted(worker);
    peer.join();
}

TEST(Connect, FailuresAndTheirTexts)
{
    const reserved_port closed;
    const unsigned short closed_port = closed.port;
    std::string port_text = std::to_string(closed_port);
    struct {
        const char* source;
        const char* host;
        std::string error_prefix;
    } cases[] = {
        {nullptr, "127.0.0.1", "cannot connect to [[127.0.0.1]:" + port_text + "]: [0x0000274D] "},
        {nullptr, "::1", "cannot connect to [[::1]:" + port_text + "]: [0x0000274D] "},
        {"localhost", "127.0.0.1", "invalid source IP address [localhost]"},
        {"not-numeric", "127.0.0.1", "invalid source IP address [not-numeric]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        qrn_socket s;
        EXPECT_EQ(tcp_connect_to(s, c.source, c.host, closed_port, 2), FAIL);
        EXPECT_TRUE(error_text().starts_with(c.error_prefix)) << error_text();
        EXPECT_EQ(s.handle, QRN_NO_SOCKET);
    }
}

// A listener whose backlog is full drops new connection attempts, so the
// connect runs into its time limit.
TEST(Connect, TimeLimitBoundsTheConnect)
{
    unsigned short port = 0;
    unique_socket full = loopback_socket(port, 0);

    // These connects take up the places in the queue. Some may succeed and others time out after 1
    // second, so their results are ignored. None is closed before the connect under test, or a
    // place could become free again.
    std::vector<qrn_socket> queued(3);
    for (auto& q : queued)
        tcp_connect_to(q, nullptr, "127.0.0.1", port, 1);
    qrn_socket s;
    EXPECT_EQ(tcp_connect_to(s, nullptr, "127.0.0.1", port, 1), FAIL);
    // The code tells the two failures apart: 0x274C is a connect that ran out of time, while a
    // port without a listener gives 0x274D.
    EXPECT_EQ(error_text(), "cannot connect to [[127.0.0.1]:" + std::to_string(port) +
                                "]: [0x0000274C] A connection attempt failed because the connected party did "
                                "not properly respond after a period of time, or established connection failed "
                                "because connected host has failed to respond.");
}

TEST(PeerText, UnconnectedSocketGivesUnknownIp)
{
    // Winsock is started by hand because the raw socket() call below comes before any call of the
    // transport that could do it.
    ASSERT_EQ(ensure_winsock(), SUCCEED);
    qrn_socket s;
    // A socket that was created but never connected has no peer, so getpeername() fails with
    // 0x2749, which is 10057. The caller still gets a printable text and the reason goes into the
    // stored error.
    s.handle = static_cast<qrn_socket_handle>(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    EXPECT_STREQ(peer_ip_text(s), "unknown IP");
    EXPECT_EQ(error_text(), "connection rejected, getpeername() failed: [0x00002749] A request to send or "
                            "receive data was disallowed because the socket is not connected and (when sending "
                            "on a datagram socket using a sendto call) no address was supplied.");
}

// An IPv6 socket that also takes IPv4 connections sees an IPv4 peer as
// ::ffff:127.0.0.1; "127.0.0.1" in the list must admit it.
TEST(PeerCheck, IPv4MappedPeerMatchesIPv4Entry)
{
    ASSERT_EQ(ensure_winsock(), SUCCEED);
    unique_socket dual(socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP));
    // Windows creates IPv6 sockets with this option on, which would keep IPv4 clients out. It has
    // to be cleared before bind().
    DWORD v6only = 0;
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    // A machine without IPv6 fails one of these steps. That says nothing about the peer check, so
    // the test is skipped and not failed.
    if (setsockopt(dual.get(), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6only),
                   sizeof v6only) != 0 ||
        bind(dual.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || listen(dual.get(), 4) != 0)
        GTEST_SKIP() << "no dual-stack socket here";
    int length = sizeof any;
    getsockname(dual.get(), reinterpret_cast<sockaddr*>(&any), &length);
    unsigned short port = ntohs(any.sin6_port);

    qrn_socket out;
    ASSERT_EQ(tcp_connect_to(out, nullptr, "127.0.0.1", port, 5), SUCCEED) << error_text();
    qrn_socket in;
    // The connection is accepted with the plain system call and its handle put into a qrn_socket,
    // because the dual-stack socket was not made by qrn_tcp_listen.
    in.handle = static_cast<qrn_socket_handle>(accept(dual.get(), nullptr, nullptr));
    ASSERT_NE(in.handle, QRN_NO_SOCKET);
    EXPECT_STREQ(peer_ip_text(in), "::ffff:127.0.0.1");
    EXPECT_EQ(tcp_check_peer(in, "127.0.0.1", 0), SUCCEED) << error_text();
    // The IPv4 address inside the mapped one is compared in full, so another loopback address does
    // not match. The message keeps the mapped form of the peer.
    EXPECT_EQ(tcp_check_peer(in, "127.0.0.2", 0), FAIL);
    EXPECT_EQ(error_text(), "connection from \"::ffff:127.0.0.1\" rejected, allowed hosts: \"127.0.0.2\"");
}

// The code appears as eight hexadecimal digits in brackets, followed by the text: 10048 is 0x2740,
// so its message starts with [0x00002740].
TEST(SocketErrorText, CommonCodesHaveText)
{
    struct {
        int code;
        const char* text;
    } cases[] = {
        {10035, "[0x00002733] A non-blocking socket operation could not be completed immediately."},
        {10048, "[0x00002740] Only one usage of each socket address (protocol/network address/port) is "
                "normally permitted."},
        {10053, "[0x00002745] An established connection was aborted by the software in your host machine."},
        {10065, "[0x00002751] A socket operation was attempted to an unreachable host."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(socket_error_text(c.code), c.text);
}

}  // namespace

namespace {

// One listening socket: accept() waits by itself, without select.
class SingleListener : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(listen_on_a_free_port(listening, "127.0.0.1", 1, port), SUCCEED)
            << error_text();
        ASSERT_EQ(listening.listen_count, 1);
    }
    unsigned short port = 0;
    qrn_socket listening;
};

TEST_F(SingleListener, FramesSentTogetherAreReceivedOneByOne)
{
    std::thread peer([this] {
        qrn_socket s;
        ASSERT_EQ(tcp_connect_to(s, nullptr, "127.0.0.1", port, 5), SUCCEED) << error_text();
        auto one = frame_header(3);
        auto two = frame_header(10);
        std::string both(reinterpret_cast<const char*>(one.data()), one.size());
        both += "one";
        both.append(reinterpret_cast<const char*>(two.data()), two.size());
        both += "agent.ping";
        ASSERT_EQ(tcp_send_message(s, both, 0, 5), SUCCEED);
        char* data = nullptr;
        EXPECT_EQ(tcp_recv_message(s, &data, RECV_UNTIL_CLOSE, 5, QRN_KEEP_REQUEST), 6);
        tcp_close_socket(s);
    });
    qrn_socket worker = listening;
    ASSERT_EQ(tcp_accept_connection(worker), SUCCEED) << error_text();
    EXPECT_EQ(tcp_check_peer(worker, "127.0.0.1", 0), SUCCEED) << error_text();
    EXPECT_STREQ(peer_ip_text(worker), "127.0.0.1");
    char* data = nullptr;
    ASSERT_EQ(tcp_recv_message(worker, &data, 0, 5, QRN_KEEP_REQUEST), 8);
    EXPECT_STREQ(data, "one");
    ASSERT_EQ(tcp_recv_message(worker, &data, 0, 5, QRN_KEEP_REQUEST), 15);
    EXPECT_STREQ(data, "agent.ping");
    EXPECT_EQ(tcp_send_message(worker, "1", SEND_WITH_HEADER, 5), SUCCEED);
    tcp_close_accepted(worker);
    peer.join();
}

// The time limit of the first connection stays in force on the next ones,
// which take it from the listening socket.
TEST_F(SingleListener, TimeLimitHoldsOnLaterConnections)
{
    qrn_socket worker = listening;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        qrn_socket silent;
        ASSERT_EQ(tcp_connect_to(silent, nullptr, "127.0.0.1", port, 5), SUCCEED) << error_text();
        ASSERT_EQ(tcp_accept_connection(worker), SUCCEED) << error_text();
        // Closed by the peer only after 2.5 s: a receive without the limit
        // would see the close and succeed.
        std::thread closer([&silent] {
            Sleep(2500);
            tcp_close_socket(silent);
        });
        char* data = nullptr;
        EXPECT_EQ(tcp_recv_message(worker, &data, 0, 1, QRN_KEEP_REQUEST), FAIL);
        EXPECT_TRUE(error_text().starts_with("QRN_TCP_READ() failed: [0x0000274C]")) << error_text();
        tcp_close_accepted(worker);
        closer.join();
    }
}

}  // namespace

namespace {

// A peer that sends its first bytes at once and then the rest one byte every
// 0.4 s, then closes.
void trickle(unsigned short port, const std::string& at_once, const std::string& slowly)
{
    qrn_socket s;
    ASSERT_EQ(tcp_connect_to(s, nullptr, "127.0.0.1", port, 5), SUCCEED) << error_text();
    // An empty first part is skipped, so the receiver then sees nothing until the first slow byte
    // arrives.
    if (!at_once.empty() && tcp_send_message(s, at_once, 0, 5) != SUCCEED)
        return;
    for (char byte : slowly) {
        Sleep(400);
        if (tcp_send_message(s, std::string(1, byte), 0, 5) != SUCCEED)
            return;  // dropped by the receiver
    }
    tcp_close_socket(s);
}

// The time limit bounds the whole message: a peer whose every byte arrives
// well inside the limit is still dropped once the limit has passed since the
// receive began, long before it would have finished.
TEST_F(SingleListener, TricklingPeerIsDroppedAtTheTimeLimit)
{
    const std::string timed_out =
        "QRN_TCP_READ() failed: [0x0000274C] A connection attempt failed because the connected party did not "
        "properly respond after a period of time, or established connection failed because connected host has "
        "failed to respond.";
    struct {
        const char* name;
        std::string at_once;
        std::string slowly;  // 0.4 s per byte
        int flags;
        int limit;
        int rc;  // FAIL when the limit passes first
        std::string received;
    } cases[] = {
        {"framed", header_of(6), "agent.", 0, 1, FAIL, ""},
        {"unframed <req>", "<req>", "x</req>", 0, 1, FAIL, ""},
        {"until close", "", "abcdef", RECV_UNTIL_CLOSE, 1, FAIL, ""},
        // Further reads within the limit still make up the message.
        {"framed, in time", header_of(3), "abc", 0, 5, 8, "abc"},
        {"until close, in time", "ab", "cd", RECV_UNTIL_CLOSE, 5, 4, "abcd"},
    };
    qrn_socket worker = listening;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::thread peer([&] { trickle(port, c.at_once, c.slowly); });
        ASSERT_EQ(tcp_accept_connection(worker), SUCCEED) << error_text();
        char* data = nullptr;
        int rc = tcp_recv_message(worker, &data, c.flags, c.limit, QRN_KEEP_REQUEST);
        EXPECT_EQ(rc, c.rc);
        if (c.rc == FAIL)
            EXPECT_EQ(error_text(), timed_out);
        else
            EXPECT_EQ(std::string(data), c.received);
        tcp_close_accepted(worker);
        peer.join();
    }
}

}  // namespace
