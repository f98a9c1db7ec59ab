#pragma once
// TLS for the agent's own connections: the passive listener and the
// connections to the active servers. Pre-shared keys or certificates, TLS 1.2
// with forward-secret AEAD suites only. Inside TLS the framed protocol is
// the same as in clear text.
//
// tls_setup() reads the settings and files once at start; afterwards the
// configuration is only read, by any thread. With no TLS setting nothing of
// this is used and the transport behaves as it does without it.

#include "qrncomms/comms.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The configuration file's TLS parameters, as given.
struct tls_settings {
    std::optional<std::string> incoming;       // TLSIncoming
    std::optional<std::string> outgoing;       // TLSOutgoing
    std::optional<std::string> psk_identity;   // TLSPSKIdentity
    std::optional<std::string> psk_file;       // TLSPSKFile
    std::optional<std::string> ca_file;        // TLSCAFile
    std::optional<std::string> cert_file;      // TLSCertFile
    std::optional<std::string> key_file;       // TLSKeyFile
    std::optional<std::string> crl_file;       // TLSCRLFile
    std::optional<std::string> peer_issuer;    // TLSPeerIssuer
    std::optional<std::string> peer_subject;   // TLSPeerSubject
};

extern tls_settings tls_config;

// Connection modes, as bits of a set.
constexpr int TLS_MODE_NONE = 1;
constexpr int TLS_MODE_PSK = 2;
constexpr int TLS_MODE_CERT = 4;

// "none", "psk", "cert" separated by commas (several only when `several`);
// 0 when the text is not such a list.
int parse_tls_modes(std::string_view text, bool several);

// The key of a PSK file's text: 32 to 512 hexadecimal digits, blanks and line
// ends around them allowed. False when the text is no such key.
bool parse_psk_text(std::string_view text, std::string& key);

// Checks the settings, reads the files and prepares both directions. SUCCEED,
// or FAIL with one line naming the parameter (and the file) in `error`.
int tls_setup(const tls_settings& settings, std::string& error);

// Drops what tls_setup() prepared, keys included.
void tls_release();

// What tls_setup() made of TLSIncoming and TLSOutgoing (TLS_MODE_NONE
// before it ran).
int tls_incoming_modes();
int tls_outgoing_mode();
// True when TLSIncoming was given: only then does the listener look at the
// first byte of a connection.
bool tls_incoming_set();

// The connection's TLS state; see qrn_socket::tls.
struct tls_session;

// Passive side, after the peer check: decides by the first byte whether the
// connection is TLS and, if so, completes the handshake within time_limit
// seconds. SUCCEED: serve the connection (in clear text or over TLS). FAIL:
// close it; tcp_last_error() tells why, with the peer's address.
int tls_accept(qrn_socket& s, int time_limit);

// Active side, after tcp_connect_to(): with TLSOutgoing other than none, the
// handshake within time_limit seconds, `host` sent as the server name.
// SUCCEED or FAIL with the reason in tcp_last_error().
int tls_connect(qrn_socket& s, const char* host, int time_limit);
