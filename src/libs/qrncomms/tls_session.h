#pragma once
// Inside of the TLS layer, shared by its portable core (tls.cpp) and the
// platform glue that puts it on a socket (tls_win.cpp). Tests drive the core
// over transports of their own.

#include "qrncomms/tls.h"

#include <cstdio>
#include <memory>
#include <string>

// The bytes under TLS. Returns follow the library's conventions: a count,
// 0 once the peer has closed, or a negative library error code
// (MBEDTLS_ERR_SSL_TIMEOUT when the deadline passes).
class tls_transport {
public:
    virtual ~tls_transport() = default;
    virtual int send(const unsigned char* bytes, std::size_t size) = 0;
    virtual int recv(unsigned char* bytes, std::size_t size) = 0;
    // Bounds the following calls together to `seconds` from now; 0 leaves
    // them to the socket's own time-outs.
    virtual void set_deadline(int seconds) = 0;
    // Text of the last failure of send or recv.
    virtual std::string error_text() = 0;
};

enum class tls_role { SERVER, CLIENT };

// Puts a TLS session on s (it owns the transport from then on) and completes
// its handshake within time_limit seconds, with the peer checks of the
// configuration. `server_name` (client only, may be null) goes out as SNI;
// `peer` names the peer in error texts. SUCCEED, or FAIL with the session
// dropped and the reason in tcp_last_error().
int tls_start(qrn_socket& s, tls_role role, std::unique_ptr<tls_transport> transport,
              const char* server_name, const char* peer, int time_limit);

// tcp_send_message and tcp_recv_message on a connection with a session.
int tls_send_message(qrn_socket& s, std::string_view text, int flags, int time_limit);
int tls_recv_message(qrn_socket& s, char** data, int flags, int time_limit, std::size_t keep);

// A distinguished name of the library as RFC 4514 text: the relative names
// in reverse order, separated by ",", values escaped.
struct mbedtls_asn1_named_data;
std::string rfc4514_name(const mbedtls_asn1_named_data* name);

// Platform: opens a file by its UTF-8 path for binary reading; null with
// errno set when it cannot.
std::FILE* open_tls_file(const char* path);
