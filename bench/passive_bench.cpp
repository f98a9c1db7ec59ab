// passive_bench HOST PORT CLIENTS SECONDS [MAX_REQUESTS]
//               [psk IDENTITY HEXKEY | cert CA CERT KEY]
//
// Load generator for passive checks: CLIENTS threads each repeat connect,
// send a framed "agent.ping", read the reply until the peer closes, close.
// With psk or cert each connection first makes a full TLS handshake (no
// session resumption: the agent keeps no session cache).
// Runs for SECONDS or until MAX_REQUESTS replies in total, then prints one
// line: requests, errors, elapsed seconds, requests per second, and the 50th
// and 99th percentile of the whole exchange in microseconds.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench_clock = std::chrono::steady_clock;

// Puts a 13-byte header before the data: four letters, a 0x01 byte and the data size as eight
// bytes, lowest first. For "agent.ping" the size bytes are 0A and seven 00, and the whole frame is
// 23 bytes.
std::string frame(const std::string& data)
{
    std::string out = "QRND\x01";
    std::uint64_t length = data.size();
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    return out + data;
}

// The client side of the TLS runs, shared by all threads. OpenSSL: its
// X25519 and P-256 cost a fraction of what the agent's library spends, so
// the listener waits on its own work, not on the client's.
struct tls_client {
    SSL_CTX* ctx = nullptr;
    std::string identity;
    std::vector<unsigned char> psk;

    ~tls_client()
    {
        if (ctx != nullptr)
            SSL_CTX_free(ctx);
    }

    static unsigned int give_psk(SSL* ssl, const char*, char* identity, unsigned int identity_size,
                                 unsigned char* key, unsigned int key_size)
    {
        const auto* self = static_cast<const tls_client*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
        if (self->identity.size() + 1 > identity_size || self->psk.size() > key_size)
            return 0;
        std::memcpy(identity, self->identity.c_str(), self->identity.size() + 1);
        std::memcpy(key, self->psk.data(), self->psk.size());
        return static_cast<unsigned int>(self->psk.size());
    }

    bool setup(int argc, char** argv, int first)
    {
        if (argc <= first)
            return true;
        ctx = SSL_CTX_new(TLS_client_method());
        if (ctx == nullptr)
            return false;
        // The agent speaks TLS 1.2; every connection is a full handshake.
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
        SSL_CTX_set_app_data(ctx, this);
        const std::string mode = argv[first];
        if (mode == "psk" && argc > first + 2) {
            identity = argv[first + 1];
            const std::string hex = argv[first + 2];
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
                psk.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            SSL_CTX_set_psk_client_callback(ctx, give_psk);
            return SSL_CTX_set_cipher_list(ctx, "ECDHE-PSK-CHACHA20-POLY1305") == 1;
        }
        if (mode == "cert" && argc > first + 3) {
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
            return SSL_CTX_load_verify_locations(ctx, argv[first + 1], nullptr) == 1 &&
                   SSL_CTX_use_certificate_file(ctx, argv[first + 2], SSL_FILETYPE_PEM) == 1 &&
                   SSL_CTX_use_PrivateKey_file(ctx, argv[first + 3], SSL_FILETYPE_PEM) == 1;
        }
        return false;
    }
};

tls_client tls;

// The request and reply over TLS on a connected socket.
bool tls_exchange(int fd, const std::string& request, const std::string& expected)
{
    SSL* ssl = SSL_new(tls.ctx);
    if (ssl == nullptr)
        return false;
    bool ok = false;
    if (SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1 &&
        SSL_write(ssl, request.data(), static_cast<int>(request.size())) == static_cast<int>(request.size())) {
        std::string reply;
        char buf[256];
        for (;;) {
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) {
                ok = SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN && reply == expected;
                break;
            }
            reply.append(buf, static_cast<std::size_t>(n));
        }
    }
    SSL_free(ssl);
    return ok;
}

// Each client thread writes to its own element, so no lock is needed; main reads them after the
// threads are joined.
struct client_stats {
    std::vector<std::uint32_t> latencies_us;
    std::uint64_t errors = 0;
};

// One exchange; true when the reply is exactly the expected frame.
bool exchange(const sockaddr_storage& address, socklen_t length, const std::string& request,
              const std::string& expected)
{
    int fd = socket(address.ss_family, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    bool ok = false;
    if (tls.ctx != nullptr) {
        // As the agent does on its TLS sockets: the handshake's small
        // messages must not wait for Nagle's algorithm.
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
             tls_exchange(fd, request, expected);
    } else if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        std::string reply;
        char buf[256];
        for (;;) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                ok = n == 0 && reply == expected;
                break;
            }
            reply.append(buf, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return ok;
}

// Takes the nearest sample and does not interpolate; the input must be in ascending order. With
// 100 samples and p = 0.99, 0.99 * 99 + 0.5 = 98.51 gives index 98. No samples give 0.
std::uint32_t percentile(const std::vector<std::uint32_t>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    std::size_t index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: %s HOST PORT CLIENTS SECONDS [MAX_REQUESTS] "
                     "[psk IDENTITY HEXKEY | cert CA CERT KEY]\n",
                     argv[0]);
        return 2;
    }
    const char* host = argv[1];
    const char* port = argv[2];
    const int clients = std::atoi(argv[3]);
    const double seconds = std::atof(argv[4]);
    const long long max_requests = argc > 5 ? std::atoll(argv[5]) : 0;
    if (!tls.setup(argc, argv, 6)) {
        std::fprintf(stderr, "cannot set up TLS from the arguments\n");
        return 2;
    }

    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* resolved = nullptr;
    if (getaddrinfo(host, port, &hints, &resolved) != 0 || resolved == nullptr) {
        std::fprintf(stderr, "cannot resolve %s:%s\n", host, port);
        return 2;
    }
    sockaddr_storage address{};
    std::memcpy(&address, resolved->ai_addr, resolved->ai_addrlen);
    const socklen_t length = resolved->ai_addrlen;
    freeaddrinfo(resolved);

    const std::string request = frame("agent.ping");
    const std::string expected = frame("1");
    std::atomic<long long> issued{0};
    const auto start = bench_clock::now();
    const auto deadline = start + std::chrono::duration_cast<bench_clock::duration>(
                                      std::chrono::duration<double>(seconds));

    std::vector<client_stats> stats(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            client_stats& mine = stats[static_cast<std::size_t>(c)];
            mine.latencies_us.reserve(1 << 16);
            for (;;) {
                if (max_requests > 0 && issued.fetch_add(1) >= max_requests)
                    break;
                const auto t0 = bench_clock::now();
                if (t0 >= deadline)
                    break;
                const bool ok = exchange(address, length, request, expected);
                const auto t1 = bench_clock::now();
                if (ok) {
                    mine.latencies_us.push_back(static_cast<std::uint32_t>(
                        std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()));
                } else {
                    ++mine.errors;
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    const double elapsed = std::chrono::duration<double>(bench_clock::now() - start).count();

    std::vector<std::uint32_t> all;
    std::uint64_t errors = 0;
    for (auto& s : stats) {
        all.insert(all.end(), s.latencies_us.begin(), s.latencies_us.end());
        errors += s.errors;
    }
    std::sort(all.begin(), all.end());
    std::printf("requests=%zu errors=%llu seconds=%.2f rps=%.0f p50_us=%u p99_us=%u\n", all.size(),
                static_cast<unsigned long long>(errors), elapsed,
                static_cast<double>(all.size()) / elapsed, percentile(all, 0.50),
                percentile(all, 0.99));
    return errors == 0 ? 0 : 1;
}
