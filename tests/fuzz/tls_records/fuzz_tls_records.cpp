// What lies between the TLS records and the framing: a PSK session between
// the agent's own server and client (made once, over an in-memory
// connection), then per input the client sends the fuzzer's bytes cut into
// records of the sizes the input chooses, and the server receives messages
// from them through the same path as a socket's (decrypted bytes, read-ahead,
// framing).

#include "qrncomms/tls_session.h"

#include "qrncomms/framing.h"

#include "qrncommon/common.h"
#include "support/tls_pipe.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <mbedtls/ssl.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

struct session_pair {
    pipe_end to_server, to_client;
    qrn_socket server, client;

    session_pair()
    {
        const char* path = "fuzz_tls_records.psk";
        if (std::FILE* f = std::fopen(path, "wb")) {
            std::fputs("000102030405060708090a0b0c0d0e0f", f);
            std::fclose(f);
        }
        tls_settings settings;
        settings.incoming = "psk";
        settings.outgoing = "psk";
        settings.psk_identity = "fuzz";
        settings.psk_file = path;
        std::string error;
        if (tls_setup(settings, error) != SUCCEED)
            std::abort();
        std::remove(path);
        int server_rc = FAIL;
        std::thread server_side([&] {
            server_rc = tls_start(server, tls_role::SERVER,
                                  std::make_unique<pipe_transport>(to_server, to_client), nullptr,
                                  "\"fuzzer\"", 0);
        });
        int client_rc = tls_start(client, tls_role::CLIENT,
                                  std::make_unique<pipe_transport>(to_client, to_server), nullptr,
                                  "[fuzzer]", 0);
        server_side.join();
        if (server_rc != SUCCEED || client_rc != SUCCEED)
            std::abort();
        to_server.blocking = false;
        to_client.blocking = false;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    static session_pair pair;
    FuzzedDataProvider input(bytes, size);
    const int flags = input.ConsumeBool() ? RECV_UNTIL_CLOSE : 0;
    // Each chunk becomes one record (or more, past the record size).
    while (input.remaining_bytes() > 0) {
        const std::size_t chunk = input.ConsumeIntegralInRange<std::size_t>(1, 20000);
        const std::string text = input.ConsumeBytesAsString(chunk);
        if (tls_send_message(pair.client, text, 0, 0) != SUCCEED)
            std::abort();
    }
    for (int round = 0; round < 2; ++round) {
        char* data = nullptr;
        int rc = tls_recv_message(pair.server, &data, flags, 0, QRN_KEEP_REQUEST);
        if (rc != FAIL && (data == nullptr || rc < 0))
            std::abort();
        if (pair.server.read_ahead_start + pair.server.read_ahead_length > sizeof pair.server.read_ahead)
            std::abort();
    }
    // The next input starts on an empty connection.
    char* data = nullptr;
    while (tls_recv_message(pair.server, &data, RECV_UNTIL_CLOSE, 0, QRN_KEEP_REQUEST) > 0) {
    }
    forget_connection(pair.server);
    pair.to_server.clear();
    return 0;
}
