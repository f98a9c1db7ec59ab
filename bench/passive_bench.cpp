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

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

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

std::string frame(const std::string& data)
{
    std::string out = "QRND\x01";
    std::uint64_t length = data.size();
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    return out + data;
}

// The client side of the TLS runs, shared by all threads (the library
// locks its random generator).
struct tls_client {
    bool on = false;
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context random;
    mbedtls_ssl_config conf;
    mbedtls_x509_crt ca, cert;
    mbedtls_pk_context key;
    std::vector<unsigned char> psk;

    tls_client()
    {
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&random);
        mbedtls_ssl_config_init(&conf);
        mbedtls_x509_crt_init(&ca);
        mbedtls_x509_crt_init(&cert);
        mbedtls_pk_init(&key);
    }

    bool setup(int argc, char** argv, int first)
    {
        if (argc <= first)
            return true;
        on = true;
        if (mbedtls_ctr_drbg_seed(&random, mbedtls_entropy_func, &entropy, nullptr, 0) != 0 ||
            mbedtls_ssl_config_defaults(&conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                        MBEDTLS_SSL_PRESET_DEFAULT) != 0)
            return false;
        mbedtls_ssl_conf_rng(&conf, mbedtls_ctr_drbg_random, &random);
        const std::string mode = argv[first];
        if (mode == "psk" && argc > first + 2) {
            const std::string hex = argv[first + 2];
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
                psk.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            const char* id = argv[first + 1];
            return mbedtls_ssl_conf_psk(&conf, psk.data(), psk.size(),
                                        reinterpret_cast<const unsigned char*>(id), std::strlen(id)) == 0;
        }
        if (mode == "cert" && argc > first + 3) {
            if (mbedtls_x509_crt_parse_file(&ca, argv[first + 1]) != 0 ||
                mbedtls_x509_crt_parse_file(&cert, argv[first + 2]) != 0 ||
                mbedtls_pk_parse_keyfile(&key, argv[first + 3], nullptr) != 0)
                return false;
            mbedtls_ssl_conf_ca_chain(&conf, &ca, nullptr);
            mbedtls_ssl_conf_authmode(&conf, MBEDTLS_SSL_VERIFY_REQUIRED);
            return mbedtls_ssl_conf_own_cert(&conf, &cert, &key) == 0;
        }
        return false;
    }
};

tls_client tls;

// The request and reply over TLS on a connected socket.
bool tls_exchange(int fd, const std::string& request, const std::string& expected)
{
    mbedtls_ssl_context ssl;
    mbedtls_ssl_init(&ssl);
    mbedtls_net_context net;
    net.fd = fd;
    bool ok = false;
    if (mbedtls_ssl_setup(&ssl, &tls.conf) == 0) {
        mbedtls_ssl_set_bio(&ssl, &net, mbedtls_net_send, mbedtls_net_recv, nullptr);
        if (mbedtls_ssl_handshake(&ssl) == 0 &&
            mbedtls_ssl_write(&ssl, reinterpret_cast<const unsigned char*>(request.data()),
                              request.size()) == static_cast<int>(request.size())) {
            std::string reply;
            unsigned char buf[256];
            for (;;) {
                int n = mbedtls_ssl_read(&ssl, buf, sizeof buf);
                if (n <= 0) {
                    ok = (n == 0 || n == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) && reply == expected;
                    break;
                }
                reply.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
            }
        }
    }
    mbedtls_ssl_free(&ssl);
    return ok;
}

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
    if (tls.on) {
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
