// tls_native_responder PORT THREADS psk IDENTITY HEXKEY
// tls_native_responder PORT THREADS cert CA CERT KEY
//
// The ceiling of the TLS bench: the same handshakes as the agent's (TLS 1.2,
// ECDHE-PSK with ChaCha20-Poly1305 over X25519, or ECDHE-ECDSA with a client
// certificate; no session reuse) made natively by OpenSSL. THREADS threads
// block in accept on one loopback socket, complete a handshake, read one
// request, send a framed "1" with the close notice and close. No parsing.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const char REPLY[] = "QRND\x01\x01\x00\x00\x00\x00\x00\x00\x00"
                     "1";

std::string identity;
std::vector<unsigned char> key;

unsigned int find_psk(SSL*, const char* asked, unsigned char* out, unsigned int out_size)
{
    if (identity != asked || key.size() > out_size)
        return 0;
    std::memcpy(out, key.data(), key.size());
    return static_cast<unsigned int>(key.size());
}

SSL_CTX* make_context(int argc, char** argv)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr)
        return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    // X25519 first by our own order, as the agent picks with this client
    // (by the client's, OpenSSL takes a NIST curve for these suites); P-256
    // stays for the ECDSA certificates.
    SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set1_groups_list(ctx, "X25519:P-256");
    const std::string mode = argv[3];
    if (mode == "psk" && argc == 6) {
        identity = argv[4];
        const std::string hex = argv[5];
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            key.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        SSL_CTX_set_psk_server_callback(ctx, find_psk);
        if (SSL_CTX_set_cipher_list(ctx, "ECDHE-PSK-CHACHA20-POLY1305") == 1)
            return ctx;
    } else if (mode == "cert" && argc == 7) {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        if (SSL_CTX_load_verify_locations(ctx, argv[4], nullptr) == 1 &&
            SSL_CTX_use_certificate_file(ctx, argv[5], SSL_FILETYPE_PEM) == 1 &&
            SSL_CTX_use_PrivateKey_file(ctx, argv[6], SSL_FILETYPE_PEM) == 1)
            return ctx;
    }
    SSL_CTX_free(ctx);
    return nullptr;
}

void serve(int listener, SSL_CTX* ctx)
{
    for (;;) {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        SSL* ssl = SSL_new(ctx);
        char request[2048];
        if (ssl != nullptr && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1 &&
            SSL_read(ssl, request, sizeof request) > 0 &&
            SSL_write(ssl, REPLY, sizeof REPLY - 1) == static_cast<int>(sizeof REPLY - 1))
            SSL_shutdown(ssl);
        SSL_free(ssl);
        close(fd);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PORT THREADS psk IDENTITY HEXKEY | cert CA CERT KEY\n", argv[0]);
        return 2;
    }
    SSL_CTX* ctx = make_context(argc, argv);
    if (ctx == nullptr) {
        std::fprintf(stderr, "cannot set up TLS from the arguments\n");
        return 2;
    }
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(std::atoi(argv[1])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0) {
        std::perror("listen");
        return 1;
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < std::atoi(argv[2]); ++i)
        threads.emplace_back(serve, listener, ctx);
    for (std::thread& t : threads)
        t.join();
}
