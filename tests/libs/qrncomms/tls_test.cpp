// The TLS layer's portable core: the settings' syntax, the start-time
// checks that need no file, peer names as RFC 4514 text, and a PSK session
// between the agent's own server and client over an in-memory connection,
// carrying framed messages both ways.

#include "qrncomms/tls_session.h"

#include "qrncommon/common.h"
#include "support/temp_path.h"
#include "support/tls_pipe.h"

#include <gtest/gtest.h>
#include <mbedtls/asn1.h>
#include <mbedtls/oid.h>
#include <mbedtls/ssl.h>

#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

// The cases' designated initialisers name only the settings they give.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

TEST(TlsModes, ParsesListsOfKnownWordsOnly)
{
    struct {
        const char* text;
        bool several;
        int modes;
    } cases[] = {
        {"none", false, TLS_MODE_NONE},
        {"psk", false, TLS_MODE_PSK},
        {"cert", false, TLS_MODE_CERT},
        {"none,psk", true, TLS_MODE_NONE | TLS_MODE_PSK},
        {"cert,psk,none", true, TLS_MODE_NONE | TLS_MODE_PSK | TLS_MODE_CERT},
        {"none,psk", false, 0},   // TLSOutgoing takes one mode
        {"psk,psk", true, 0},
        {"", true, 0},
        {"psk,", true, 0},
        {"PSK", true, 0},
        {" psk", true, 0},
        {"tls", true, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_tls_modes(c.text, c.several), c.modes) << c.text;
}

TEST(TlsPskText, TakesEvenCountsOf32To512HexDigits)
{
    const std::string d32(32, 'a');
    struct {
        std::string text;
        bool good;
        std::string key;
    } cases[] = {
        {d32, true, std::string(16, '\xaa')},
        {"  " + d32 + "\r\n", true, std::string(16, '\xaa')},
        {"00112233445566778899AABBCCDDEEff", true,
         std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16)},
        {std::string(512, '0'), true, std::string(256, '\0')},
        {std::string(30, 'a'), false, ""},
        {std::string(33, 'a'), false, ""},
        {std::string(514, 'a'), false, ""},
        {std::string(31, 'a') + "g", false, ""},
        {std::string(16, 'a') + " " + std::string(16, 'a'), false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        std::string key;
        EXPECT_EQ(parse_psk_text(c.text, key), c.good) << c.text;
        if (c.good) {
            EXPECT_EQ(key, c.key) << c.text;
        }
    }
}

// A name as the library parses it: relative names in certificate order,
// an attribute merged with the next one in a multi-valued name.
struct name_builder {
    std::deque<mbedtls_asn1_named_data> nodes;
    std::deque<std::string> values;

    name_builder& add(const char* oid, std::size_t oid_len, const std::string& value, bool merged = false)
    {
        values.push_back(value);
        mbedtls_asn1_named_data node{};
        node.oid.tag = MBEDTLS_ASN1_OID;
        node.oid.p = reinterpret_cast<unsigned char*>(const_cast<char*>(oid));
        node.oid.len = oid_len;
        node.val.tag = MBEDTLS_ASN1_UTF8_STRING;
        node.val.p = reinterpret_cast<unsigned char*>(values.back().data());
        node.val.len = values.back().size();
        node.next_merged = merged ? 1 : 0;
        nodes.push_back(node);
        for (std::size_t i = 0; i + 1 < nodes.size(); ++i)
            nodes[i].next = &nodes[i + 1];
        return *this;
    }
    const mbedtls_asn1_named_data* first() const { return nodes.empty() ? nullptr : &nodes.front(); }
};

#define OID(name) name, sizeof(name) - 1

TEST(TlsPeerNames, AreRfc4514TextInReverseOrderWithEscapes)
{
    name_builder plain;
    plain.add(OID(MBEDTLS_OID_AT_COUNTRY), "DE").add(OID(MBEDTLS_OID_AT_ORGANIZATION), "Example")
        .add(OID(MBEDTLS_OID_AT_CN), "agent one");
    EXPECT_EQ(rfc4514_name(plain.first()), "CN=agent one,O=Example,C=DE");

    name_builder special;
    special.add(OID(MBEDTLS_OID_AT_ORGANIZATION), "Smith, Jones + Co; <x>")
        .add(OID(MBEDTLS_OID_AT_CN), "#1 \"best\" \\ ");
    EXPECT_EQ(rfc4514_name(special.first()),
              "CN=\\#1 \\\"best\\\" \\\\\\ ,O=Smith\\, Jones \\+ Co\\; \\<x\\>");

    name_builder multi;
    multi.add(OID(MBEDTLS_OID_AT_COUNTRY), "DE", true)
        .add(OID(MBEDTLS_OID_AT_ORG_UNIT), "Ops")
        .add(OID(MBEDTLS_OID_AT_CN), "a");
    EXPECT_EQ(rfc4514_name(multi.first()), "CN=a,C=DE+OU=Ops");

    name_builder unknown;
    unknown.add("\x2b\x06\x01\x04\x01\x82\x37\x14", 8, "zz");
    EXPECT_EQ(rfc4514_name(unknown.first()), "1.3.6.1.4.1.311.20=#0C027A7A");
}

// The checks that need no file: words, and what each mode needs or forbids.
TEST(TlsSetup, RefusesIncompleteOrUnusedSettingsWithOneLine)
{
    struct {
        tls_settings settings;
        const char* error;
    } cases[] = {
        {{.incoming = "psk,tls"}, "invalid \"TLSIncoming\" configuration parameter: 'psk,tls'"},
        {{.outgoing = "none,psk"}, "invalid \"TLSOutgoing\" configuration parameter: 'none,psk'"},
        {{.incoming = "psk", .psk_file = "x"},
         "\"TLSPSKIdentity\" configuration parameter is not defined, but \"TLSIncoming\" or "
         "\"TLSOutgoing\" names psk"},
        {{.outgoing = "psk", .psk_identity = "a"},
         "\"TLSPSKFile\" configuration parameter is not defined, but \"TLSIncoming\" or "
         "\"TLSOutgoing\" names psk"},
        {{.incoming = "cert", .cert_file = "c", .key_file = "k"},
         "\"TLSCAFile\" configuration parameter is not defined, but \"TLSIncoming\" or "
         "\"TLSOutgoing\" names cert"},
        {{.psk_identity = "a"},
         "\"TLSPSKIdentity\" configuration parameter is set, but neither \"TLSIncoming\" nor "
         "\"TLSOutgoing\" names psk"},
        {{.incoming = "psk", .psk_identity = "a", .psk_file = "p", .peer_subject = "CN=x"},
         "\"TLSPeerSubject\" configuration parameter is set, but neither \"TLSIncoming\" nor "
         "\"TLSOutgoing\" names cert"},
        {{.outgoing = "psk", .psk_identity = "", .psk_file = "p"},
         "invalid \"TLSPSKIdentity\" configuration parameter: 1 to 128 bytes of UTF-8 expected"},
        {{.outgoing = "psk", .psk_identity = std::string(129, 'i'), .psk_file = "p"},
         "invalid \"TLSPSKIdentity\" configuration parameter: 1 to 128 bytes of UTF-8 expected"},
        {{.outgoing = "psk", .psk_identity = "\xff", .psk_file = "p"},
         "invalid \"TLSPSKIdentity\" configuration parameter: 1 to 128 bytes of UTF-8 expected"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(tls_setup(c.settings, error), FAIL) << c.error;
        EXPECT_EQ(error, c.error);
    }
    tls_release();
}

TEST(TlsSetup, NamesTheFileOfAKeyThatCannotServe)
{
    const auto path = unique_temp_path("qrn_tls_test.psk");
    struct {
        const char* content;  // null: no file
        std::string error_end;
    } cases[] = {
        {nullptr, "\": "},
        {"0123", "\": the key must be 32 to 512 hexadecimal digits"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(path);
        if (c.content != nullptr)
            std::ofstream(path, std::ios::binary) << c.content;
        tls_settings settings{.incoming = "psk", .psk_identity = "agent", .psk_file = path.string()};
        std::string error;
        EXPECT_EQ(tls_setup(settings, error), FAIL);
        EXPECT_NE(error.find("\"TLSPSKFile\" file \"" + path.string() + c.error_end), std::string::npos)
            << error;
    }
    std::filesystem::remove(path);
    tls_release();
}

// The content type of each TLS record in `bytes`, in order.
std::string record_types(const std::string& bytes)
{
    std::string types;
    for (std::size_t at = 0; at + 5 <= bytes.size();) {
        types += bytes[at];
        at += 5 + (static_cast<unsigned char>(bytes[at + 3]) << 8) + static_cast<unsigned char>(bytes[at + 4]);
    }
    return types;
}

struct psk_files {
    std::filesystem::path path = unique_temp_path("qrn_tls_session.psk");
    explicit psk_files(const char* hex) { std::ofstream(path, std::ios::binary) << hex << "\n"; }
    ~psk_files() { std::filesystem::remove(path); }
};

constexpr const char* KEY = "000102030405060708090a0b0c0d0e0f";

// Server and client of one agent configuration, each in its own thread.
struct psk_pair {
    pipe_end to_server, to_client;
    call_count server_calls, client_calls;
    qrn_socket server, client;
    int server_rc = FAIL, client_rc = FAIL;
    std::string server_error, client_error;

    void handshake()
    {
        std::thread server_side([this] {
            server_rc = tls_start(server, tls_role::SERVER,
                                  std::make_unique<pipe_transport>(to_server, to_client, &server_calls), nullptr,
                                  "\"client\"", 3);
            if (server_rc != SUCCEED)
                server_error = tcp_last_error();
        });
        client_rc = tls_start(client, tls_role::CLIENT,
                              std::make_unique<pipe_transport>(to_client, to_server, &client_calls),
                              "server.example", "[server]", 3);
        if (client_rc != SUCCEED)
            client_error = tcp_last_error();
        server_side.join();
    }
};

TEST(TlsSession, CarriesFramedMessagesBothWaysAfterAPskHandshake)
{
    psk_files key(KEY);
    tls_settings settings{.incoming = "psk", .outgoing = "psk", .psk_identity = "agent",
                          .psk_file = key.path.string()};
    std::string error;
    ASSERT_EQ(tls_setup(settings, error), SUCCEED) << error;

    psk_pair pair;
    pair.handshake();
    ASSERT_EQ(pair.server_rc, SUCCEED) << pair.server_error;
    ASSERT_EQ(pair.client_rc, SUCCEED) << pair.client_error;
    // Each side's two flights go out in one call each and come in with one
    // call each: under Wine every socket call is a round trip to the server.
    for (const call_count* calls : {&pair.server_calls, &pair.client_calls}) {
        EXPECT_EQ(calls->sends, 2);
        EXPECT_EQ(calls->recvs, 2);
    }

    // A long message crosses several records and the heap buffer. The reply
    // is the server's last message: its close notice goes out with it.
    const std::string request = "agent.ping", reply(40000, 'r');
    std::thread server_side([&] {
        char* data = nullptr;
        EXPECT_EQ(tls_recv_message(pair.server, &data, 0, 3, QRN_KEEP_REQUEST),
                  static_cast<int>(request.size()) + 5);
        EXPECT_EQ(std::string(data), request);
        EXPECT_EQ(tls_send_message(pair.server, reply, SEND_WITH_HEADER | SEND_LAST, 3), SUCCEED);
    });
    EXPECT_EQ(tls_send_message(pair.client, request, SEND_WITH_HEADER, 3), SUCCEED);
    server_side.join();
    EXPECT_EQ(record_types(pair.to_client.pending()), "\x17\x17\x17\x15");
    const int server_sends = pair.server_calls.sends;
    pair.server.tls.reset();
    EXPECT_EQ(pair.server_calls.sends, server_sends) << "a second close notice";

    char* data = nullptr;
    EXPECT_EQ(tls_recv_message(pair.client, &data, 0, 3, QRN_KEEP_REQUEST),
              static_cast<int>(reply.size()) + 5);
    EXPECT_EQ(std::string(data), reply);
    EXPECT_EQ(tls_recv_message(pair.client, &data, RECV_UNTIL_CLOSE, 3, QRN_KEEP_REQUEST), 0);

    // Without a last message the close notice is sent as the session is
    // dropped, before its transport goes.
    pair.client.tls.reset();
    EXPECT_EQ(record_types(pair.to_server.pending()), "\x15");
    tls_release();
}

}  // namespace
