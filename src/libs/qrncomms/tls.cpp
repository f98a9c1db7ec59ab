// The portable core of the TLS layer: settings, keys and certificates, the
// library's configurations for both directions, sessions and messages.

#include "qrncomms/tls_session.h"

#include "qrncomms/framing.h"
#include "qrncomms/tls_memory.h"
#include "qrncommon/common.h"
#include "qrncommon/hostaddr.h"
#include "qrncommon/utf8.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/oid.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crl.h>
#include <mbedtls/x509_crt.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

// Runs TLS 1.2 with mbedTLS over a transport that the caller supplies. tls_setup() checks the
// settings, loads keys and certificates and builds a configuration for each direction in use into
// `state`, which replaces the former one only when all of it succeeded. tls_start() makes a
// tls_session from such a configuration, does the handshake and hands the session to the socket;
// tls_send_message() and tls_recv_message() then work on it until tls_session_close ends it. Open
// sessions point into `state`, so it must not be set up again or released under them.
tls_settings tls_config;

// Records go to the transport a flight at a time and come from it a chunk at
// a time: every socket call costs a round trip to the wine server under Wine,
// and record by record a handshake makes some forty of them.
struct tls_session {
    static constexpr std::size_t IN_CHUNK = 16384 + 512;  // a whole record and more
    static constexpr std::size_t OUT_FLIGHT = 16384;      // sent at once when reached

    mbedtls_ssl_context ssl;
    std::unique_ptr<tls_transport> transport;
    std::string peer;  // for the texts of errors and warnings
    bool established = false;
    bool close_sent = false;  // the close notice is written
    // The valid bytes are the in_length ones from in_start on. The vector keeps its full IN_CHUNK
    // size between reads, so in.size() does not tell how much is waiting.
    std::vector<unsigned char> in;  // received, not yet taken by the library
    std::size_t in_start = 0;
    std::size_t in_length = 0;
    std::string out;  // written by the library, not yet sent

    tls_session() { mbedtls_ssl_init(&ssl); }
    ~tls_session() { mbedtls_ssl_free(&ssl); }
    // The library holds this object's address as its I/O context (see tls_start()), so a copied
    // session would still read and write through the first one.
    tls_session(const tls_session&) = delete;
    tls_session& operator=(const tls_session&) = delete;

    // Sends what the library wrote: 0, or the transport's negative code
    // (what was not sent is dropped with the connection it was meant for).
    int flush()
    {
        int rc = 0;
        // The transport may take less than it was offered, so the loop goes on from the first
        // unsent byte; with nothing written it does not run and flush() returns 0.
        for (std::size_t sent = 0; sent < out.size(); sent += static_cast<std::size_t>(rc)) {
            rc = transport->send(reinterpret_cast<const unsigned char*>(out.data()) + sent,
                                 out.size() - sent);
            if (rc <= 0) {
                // A send that takes nothing would loop forever, so 0 is turned into an error. This
                // code also makes failure_reason() ask the transport for the text.
                rc = rc < 0 ? rc : MBEDTLS_ERR_NET_SEND_FAILED;
                break;
            }
        }
        // Cleared after a failure too, so that a later flush, such as the one on closing, does not
        // send the middle of a broken stream.
        out.clear();
        // On success rc still holds the byte count of the last send, which callers must not take
        // for a result code.
        return rc < 0 ? rc : 0;
    }
    int send(const unsigned char* bytes, std::size_t size)
    {
        out.append(reinterpret_cast<const char*>(bytes), size);
        // Records of some 5000 bytes pile up three times and go out with the fourth, when the
        // total passes 16384. Anything smaller waits for recv() or for an explicit flush(), so
        // each writer has to flush after its last write.
        if (out.size() >= OUT_FLIGHT) {
            int rc = flush();
            if (rc < 0)
                return rc;
        }
        // The library is told that everything was sent although it may only be buffered. A
        // transport error can therefore show up in a later call than the one that wrote the bytes.
        return static_cast<int>(size);
    }
    // The peer answers only what it has seen: what is written goes out
    // before a wait for its answer.
    int recv(unsigned char* bytes, std::size_t size)
    {
        if (in_length == 0) {
            int rc = flush();
            if (rc < 0)
                return rc;
            // With the buffer empty, a request at least as large as a chunk goes straight into the
            // caller's memory and saves a copy.
            if (size >= IN_CHUNK)
                return transport->recv(bytes, size);
            in.resize(IN_CHUNK);
            rc = transport->recv(in.data(), in.size());
            // Returned before in_start and in_length change, so the buffer still counts as empty.
            // The library takes a 0 from here as the end of the connection.
            if (rc <= 0)
                return rc;
            in_start = 0;
            in_length = static_cast<std::size_t>(rc);
        }
        // Hands out no more than was asked for. If 100 bytes came in and the library wants the 5
        // of a record header, in_start becomes 5 and in_length 95, and the next call is served
        // without touching the transport.
        const std::size_t n = std::min(size, in_length);
        std::memcpy(bytes, in.data() + in_start, n);
        in_start += n;
        in_length -= n;
        return static_cast<int>(n);
    }
};

// The deleter of the session's unique_ptr, so it also runs when tls_start() gives up. A session
// whose handshake failed is not established and is deleted without a close notice.
void tls_session_close::operator()(tls_session* session) const
{
    if (session == nullptr)
        return;
    // The peer learns the end was meant; it is not waited for.
    if (session->established && !session->close_sent) {
        // Replaces whatever limit the last operation left, so that closing cannot hold the caller
        // for long. Results are ignored here, as there is nobody left to report them to.
        session->transport->set_deadline(1);
        mbedtls_ssl_close_notify(&session->ssl);
        session->flush();
    }
    delete session;
}

namespace {

constexpr std::size_t PSK_IDENTITY_MAX = 128;
// Two digits make one byte, so these limits allow keys of 16 to 256 bytes.
constexpr std::size_t PSK_DIGITS_MIN = 32;
constexpr std::size_t PSK_DIGITS_MAX = 512;
constexpr std::size_t TLS_FILE_MAX = 1 << 20;

// Forward-secret AEAD suites only.
const int PSK_SUITES[] = {MBEDTLS_TLS_ECDHE_PSK_WITH_CHACHA20_POLY1305_SHA256};
// Needs no terminator of its own: add_suites() appends the closing zero after the lists it has
// joined.
const int CERT_SUITES[] = {
    MBEDTLS_TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384,
    MBEDTLS_TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256,
    MBEDTLS_TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256,
    MBEDTLS_TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384,
    MBEDTLS_TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256,
    MBEDTLS_TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256,
};
// The library keeps the pointer and reads up to MBEDTLS_ECP_DP_NONE, so the array must be static
// and that entry must stay last.
const mbedtls_ecp_group_id CURVES[] = {MBEDTLS_ECP_DP_CURVE25519, MBEDTLS_ECP_DP_SECP256R1,
                                       MBEDTLS_ECP_DP_SECP384R1, MBEDTLS_ECP_DP_NONE};

std::string library_reason(int code)
{
    char text[160];
    mbedtls_strerror(code, text, sizeof text);
    return text;
}

// Everything tls_setup() prepares. Read-only once set up.
struct tls_state {
    int incoming = TLS_MODE_NONE;
    int outgoing = TLS_MODE_NONE;
    // Differs from `incoming`, which is TLS_MODE_NONE both when the parameter is missing and when
    // it says "none".
    bool incoming_set = false;  // TLSIncoming given: the listener looks at first bytes
    std::string peer_issuer;
    std::string peer_subject;
    mbedtls_entropy_context entropy;
    // Once seeded, it keeps a pointer to `entropy` for later reseeding, and both configurations
    // keep one to it. That is why the whole state lives on the heap and is moved only by its
    // unique_ptr.
    mbedtls_ctr_drbg_context random;
    mbedtls_x509_crt ca;
    mbedtls_x509_crt own_cert;
    mbedtls_pk_context own_key;
    mbedtls_x509_crl crl;
    // An initialised but empty `crl` looks like a loaded one by address, so configure() needs this
    // flag to decide whether to pass it on.
    bool have_crl = false;
    mbedtls_ssl_config server;
    mbedtls_ssl_config client;
    // The library stores only a pointer to the list, so the vectors live beside their
    // configurations and must not grow once configure() has passed them on.
    std::vector<int> server_suites;
    std::vector<int> client_suites;

    // Every context is initialised before anything can fail, so the destructor can free them all
    // however far tls_setup() got.
    tls_state()
    {
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&random);
        mbedtls_x509_crt_init(&ca);
        mbedtls_x509_crt_init(&own_cert);
        mbedtls_pk_init(&own_key);
        mbedtls_x509_crl_init(&crl);
        mbedtls_ssl_config_init(&server);
        mbedtls_ssl_config_init(&client);
    }
    ~tls_state()
    {
        // The configurations go first because they refer to the certificates, the key, the CRL and
        // the random generator freed below.
        mbedtls_ssl_config_free(&client);
        mbedtls_ssl_config_free(&server);
        mbedtls_x509_crl_free(&crl);
        mbedtls_pk_free(&own_key);
        mbedtls_x509_crt_free(&own_cert);
        mbedtls_x509_crt_free(&ca);
        mbedtls_ctr_drbg_free(&random);
        mbedtls_entropy_free(&entropy);
    }
    tls_state(const tls_state&) = delete;
    tls_state& operator=(const tls_state&) = delete;
};

// Null until the first successful tls_setup() and again after tls_release().
std::unique_ptr<tls_state> state;

// Key and file texts are wiped before their memory is given back.
struct wiped_text {
    std::string text;
    ~wiped_text()
    {
        if (!text.empty())
            mbedtls_platform_zeroize(text.data(), text.size());
    }
};

std::string quoted(const char* name)
{
    return std::string("\"") + name + "\"";
}

std::string file_problem(const char* parameter, const std::string& path, const std::string& why)
{
    return "invalid " + quoted(parameter) + " file \"" + path + "\": " + why;
}

// Reads a whole file; false with the line in `error`. The text ends with a
// zero byte inside its size, as the library's PEM parsers want it.
bool read_tls_file(const char* parameter, const std::string& path, wiped_text& out,
                   std::string& error)
{
    std::FILE* f = open_tls_file(path.c_str());
    if (f == nullptr) {
        error = "cannot open " + quoted(parameter) + " file \"" + path + "\": " + std::strerror(errno);
        return false;
    }
    char chunk[4096];
    std::size_t n;
    bool too_big = false;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        // Checked before appending, so the text never exceeds the limit: a file of exactly 1048576
        // bytes passes, one byte more is refused.
        if (out.text.size() + n > TLS_FILE_MAX) {
            too_big = true;
            break;
        }
        out.text.append(chunk, n);
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    // The stack buffer held part of the file, perhaps of a private key, so it is wiped on every
    // path that has read something.
    mbedtls_platform_zeroize(chunk, sizeof chunk);
    if (failed) {
        error = "cannot read " + quoted(parameter) + " file \"" + path + "\"";
        return false;
    }
    if (too_big) {
        error = file_problem(parameter, path, "larger than 1 MB");
        return false;
    }
    // Counted in size(), so an empty file yields a text of size 1. Callers that want the plain
    // content take one byte off, as load_psk() does.
    out.text.push_back('\0');
    return true;
}

const char* mode_name(int mode)
{
    return mode == TLS_MODE_PSK ? "psk" : "cert";
}

// A parameter a mode needs must be there; one it does not need must not be.
bool check_presence(const std::optional<std::string>& value, const char* parameter, int mode,
                    bool needed, bool optional, std::string& error)
{
    // `optional` only forgives a missing value. An optional parameter of an unused mode is still
    // refused below: "TLSCRLFile" with nothing but "psk" configured is an error.
    if (needed && !optional && !value) {
        error = quoted(parameter) + " configuration parameter is not defined, but \"TLSIncoming\" or "
                "\"TLSOutgoing\" names " + mode_name(mode);
        return false;
    }
    if (!needed && value) {
        error = quoted(parameter) + " configuration parameter is set, but neither \"TLSIncoming\" nor "
                "\"TLSOutgoing\" names " + mode_name(mode);
        return false;
    }
    return true;
}

bool check_modes(const tls_settings& c, tls_state& st, std::string& error)
{
    if (c.incoming) {
        st.incoming = parse_tls_modes(*c.incoming, true);
        st.incoming_set = true;
        // Zero means the text could not be parsed. It is distinct from "none", which parses to the
        // TLS_MODE_NONE bit.
        if (st.incoming == 0) {
            error = "invalid \"TLSIncoming\" configuration parameter: '" + *c.incoming + "'";
            return false;
        }
    }
    if (c.outgoing) {
        st.outgoing = parse_tls_modes(*c.outgoing, false);
        if (st.outgoing == 0) {
            error = "invalid \"TLSOutgoing\" configuration parameter: '" + *c.outgoing + "'";
            return false;
        }
    }
    // Keys and certificates are shared by both directions, so a mode named by either one makes its
    // parameters necessary.
    const int used = st.incoming | st.outgoing;
    const bool psk = (used & TLS_MODE_PSK) != 0;
    const bool cert = (used & TLS_MODE_CERT) != 0;
    // The chain stops at the first problem, so `error` describes just that one. When it passes,
    // the values that load_psk() and load_certificates() dereference unchecked are known to exist.
    return check_presence(c.psk_identity, "TLSPSKIdentity", TLS_MODE_PSK, psk, false, error) &&
           check_presence(c.psk_file, "TLSPSKFile", TLS_MODE_PSK, psk, false, error) &&
           check_presence(c.ca_file, "TLSCAFile", TLS_MODE_CERT, cert, false, error) &&
           check_presence(c.cert_file, "TLSCertFile", TLS_MODE_CERT, cert, false, error) &&
           check_presence(c.key_file, "TLSKeyFile", TLS_MODE_CERT, cert, false, error) &&
           check_presence(c.crl_file, "TLSCRLFile", TLS_MODE_CERT, cert, true, error) &&
           check_presence(c.peer_issuer, "TLSPeerIssuer", TLS_MODE_CERT, cert, true, error) &&
           check_presence(c.peer_subject, "TLSPeerSubject", TLS_MODE_CERT, cert, true, error);
}

bool load_psk(const tls_settings& c, wiped_text& key, std::string& error)
{
    const std::string& identity = *c.psk_identity;
    if (identity.empty() || identity.size() > PSK_IDENTITY_MAX || is_valid_utf8(identity.c_str()) != SUCCEED) {
        error = "invalid \"TLSPSKIdentity\" configuration parameter: 1 to 128 bytes of UTF-8 expected";
        return false;
    }
    wiped_text file;
    if (!read_tls_file("TLSPSKFile", *c.psk_file, file, error))
        return false;
    // The terminating zero is left out, since parse_psk_text() would take it for a character that
    // is not hexadecimal. An empty file becomes an empty view and fails on length.
    if (!parse_psk_text(std::string_view(file.text.data(), file.text.size() - 1), key.text)) {
        error = file_problem("TLSPSKFile", *c.psk_file, "the key must be 32 to 512 hexadecimal digits");
        return false;
    }
    return true;
}

bool load_certificates(const tls_settings& c, tls_state& st, std::string& error)
{
    struct crt_file {
        const char* parameter;
        const std::string& path;
        mbedtls_x509_crt* target;
    };
    for (const crt_file& f : {crt_file{"TLSCAFile", *c.ca_file, &st.ca},
                              crt_file{"TLSCertFile", *c.cert_file, &st.own_cert}}) {
        wiped_text text;
        if (!read_tls_file(f.parameter, f.path, text, error))
            return false;
        int rc = mbedtls_x509_crt_parse(f.target, reinterpret_cast<const unsigned char*>(text.text.data()),
                                        text.text.size());
        if (rc != 0) {
            // A positive result is the number of certificates in the file that were skipped while
            // others were loaded. One unreadable entry thus refuses the whole file, rather than
            // leaving a shorter chain than configured.
            error = file_problem(f.parameter, f.path, rc > 0 ? "a certificate in it cannot be read"
                                                            : library_reason(rc));
            return false;
        }
    }
    wiped_text key;
    if (!read_tls_file("TLSKeyFile", *c.key_file, key, error))
        return false;
    // No password is passed, so an encrypted key file fails here.
    int rc = mbedtls_pk_parse_key(&st.own_key, reinterpret_cast<const unsigned char*>(key.text.data()),
                                  key.text.size(), nullptr, 0);
    if (rc != 0) {
        error = file_problem("TLSKeyFile", *c.key_file, library_reason(rc));
        return false;
    }
    // Compares with the first certificate of "TLSCertFile", so in a file with a chain the agent's
    // own certificate has to come before the intermediate ones.
    if (mbedtls_pk_check_pair(&st.own_cert.pk, &st.own_key) != 0) {
        error = file_problem("TLSKeyFile", *c.key_file,
                             "the key does not belong to the certificate of \"TLSCertFile\" \"" +
                                 *c.cert_file + "\"");
        return false;
    }
    if (c.crl_file) {
        wiped_text crl;
        if (!read_tls_file("TLSCRLFile", *c.crl_file, crl, error))
            return false;
        rc = mbedtls_x509_crl_parse(&st.crl, reinterpret_cast<const unsigned char*>(crl.text.data()),
                                    crl.text.size());
        if (rc != 0) {
            error = file_problem("TLSCRLFile", *c.crl_file, library_reason(rc));
            return false;
        }
        st.have_crl = true;
    }
    // An empty string stands for "not set": peer_names_match() skips such a name.
    st.peer_issuer = c.peer_issuer.value_or("");
    st.peer_subject = c.peer_subject.value_or("");
    return true;
}

// The host name is not what identifies the peer here (the issuer and
// subject settings do), and an address has no name to match.
int verify_peer(void*, mbedtls_x509_crt*, int depth, std::uint32_t* flags)
{
    // Called for each certificate of the chain, with depth 0 being the peer's own. Only the name
    // flag is cleared; expiry, revocation or an unknown issuer stay in `flags` and still fail the
    // handshake.
    if (depth == 0)
        *flags &= ~static_cast<std::uint32_t>(MBEDTLS_X509_BADCERT_CN_MISMATCH);
    return 0;
}

// Expects an empty vector and writes the zero-terminated list that the library reads. With both
// modes the PSK suite comes first.
void add_suites(std::vector<int>& suites, int modes)
{
    if (modes & TLS_MODE_PSK)
        suites.insert(suites.end(), std::begin(PSK_SUITES), std::end(PSK_SUITES));
    if (modes & TLS_MODE_CERT)
        suites.insert(suites.end(), std::begin(CERT_SUITES), std::end(CERT_SUITES));
    suites.push_back(0);
}

// `modes` must not contain TLS_MODE_NONE alone: without PSK or CERT the suite list would be empty.
// tls_setup() masks that bit and skips the call when nothing remains.
bool configure(mbedtls_ssl_config& conf, int endpoint, int modes, std::vector<int>& suites,
               const wiped_text& psk, const tls_settings& c, tls_state& st, std::string& error)
{
    int rc = mbedtls_ssl_config_defaults(&conf, endpoint, MBEDTLS_SSL_TRANSPORT_STREAM,
                                         MBEDTLS_SSL_PRESET_DEFAULT);
    if (rc != 0) {
        error = "cannot prepare TLS: " + library_reason(rc);
        return false;
    }
    mbedtls_ssl_conf_rng(&conf, mbedtls_ctr_drbg_random, &st.random);
    mbedtls_ssl_conf_min_version(&conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
    mbedtls_ssl_conf_max_version(&conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
    // Has to be complete before the next line takes its address, because a growing vector may
    // move.
    add_suites(suites, modes);
    mbedtls_ssl_conf_ciphersuites(&conf, suites.data());
    mbedtls_ssl_conf_curves(&conf, CURVES);
#if defined(MBEDTLS_SSL_RENEGOTIATION)
    mbedtls_ssl_conf_renegotiation(&conf, MBEDTLS_SSL_RENEGOTIATION_DISABLED);
#endif
#if defined(MBEDTLS_SSL_SESSION_TICKETS)
    mbedtls_ssl_conf_session_tickets(&conf, MBEDTLS_SSL_SESSION_TICKETS_DISABLED);
#endif
    if (modes & TLS_MODE_PSK) {
        const std::string& id = *c.psk_identity;
        // The library copies key and identity, so the caller's `psk` can be wiped when tls_setup()
        // returns.
        rc = mbedtls_ssl_conf_psk(&conf, reinterpret_cast<const unsigned char*>(psk.text.data()),
                                  psk.text.size(), reinterpret_cast<const unsigned char*>(id.data()),
                                  id.size());
        if (rc != 0) {
            error = "cannot use the key of \"TLSPSKFile\": " + library_reason(rc);
            return false;
        }
    }
    if (modes & TLS_MODE_CERT) {
        mbedtls_ssl_conf_ca_chain(&conf, &st.ca, st.have_crl ? &st.crl : nullptr);
        rc = mbedtls_ssl_conf_own_cert(&conf, &st.own_cert, &st.own_key);
        if (rc != 0) {
            error = "cannot use \"TLSCertFile\": " + library_reason(rc);
            return false;
        }
        // A server asks for no client certificate by default; this makes certificate connections
        // mutual in both directions. A handshake with a PSK suite involves no certificate and is
        // not affected.
        mbedtls_ssl_conf_authmode(&conf, MBEDTLS_SSL_VERIFY_REQUIRED);
        mbedtls_ssl_conf_verify(&conf, verify_peer, nullptr);
    }
    return true;
}

int session_send(void* context, const unsigned char* bytes, std::size_t size)
{
    return static_cast<tls_session*>(context)->send(bytes, size);
}

int session_recv(void* context, unsigned char* bytes, std::size_t size)
{
    return static_cast<tls_session*>(context)->recv(bytes, size);
}

// The reason of a failed TLS call: the transport's when it failed under it.
std::string failure_reason(int code, tls_transport& transport)
{
    // These codes carry no detail of their own, while the transport knows what went wrong beneath
    // them.
    if (code == MBEDTLS_ERR_SSL_TIMEOUT || code == MBEDTLS_ERR_NET_RECV_FAILED ||
        code == MBEDTLS_ERR_NET_SEND_FAILED)
        return transport.error_text();
    if (code == MBEDTLS_ERR_SSL_CONN_EOF)
        return "connection closed by peer";
    return library_reason(code);
}

// TLSPeerIssuer and TLSPeerSubject against the peer's certificate, when it
// showed one (a PSK peer does not).
bool peer_names_match(const mbedtls_ssl_context& ssl, std::string& why)
{
    const mbedtls_x509_crt* cert = mbedtls_ssl_get_peer_cert(&ssl);
    if (cert == nullptr)
        return true;
    struct name_check {
        const char* what;
        const std::string& wanted;
        const mbedtls_x509_name& name;
    };
    for (const name_check& check : {name_check{"issuer", state->peer_issuer, cert->issuer},
                                    name_check{"subject", state->peer_subject, cert->subject}}) {
        if (check.wanted.empty())
            continue;
        // The comparison is exact: case, spacing and the order of the parts must be as
        // rfc4514_name() writes them.
        const std::string shown = rfc4514_name(&check.name);
        if (shown != check.wanted) {
            why = std::string("certificate ") + check.what + " \"" + shown + "\" does not match \"" +
                  check.wanted + "\"";
            return false;
        }
    }
    return true;
}

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Valid only for characters that passed is_hex_digit(). Setting bit 0x20 lowers a capital: 'B'
// (0x42) becomes 'b' (0x62), and 'b' - 'a' + 10 is 11.
int hex_value(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

bool needs_escape(const std::string& value, std::size_t i)
{
    const char c = value[i];
    // strchr() also finds the string's own terminator, so a zero byte has to be excluded
    // separately.
    if (std::strchr("\"+,;<>\\", c) != nullptr && c != '\0')
        return true;
    return (i == 0 && (c == '#' || c == ' ')) || (i + 1 == value.size() && c == ' ');
}

std::string escaped_value(const mbedtls_x509_buf& value)
{
    const std::string raw(reinterpret_cast<const char*>(value.p), value.len);
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Unsigned, so that the bytes of UTF-8 characters, from 0x80 up, do not compare as
        // negative and land among the control characters. They are copied unchanged.
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c < 0x20 || c == 0x7f) {
            // Room for the backslash, two digits and the terminator: a line feed becomes \0A.
            char hex[4];
            std::snprintf(hex, sizeof hex, "\\%02X", c);
            out += hex;
            continue;
        }
        if (needs_escape(raw, i))
            out += '\\';
        out += static_cast<char>(c);
    }
    return out;
}

// An attribute without a short name is its dotted number and its value as
// hex of its encoding.
std::string attribute_text(const mbedtls_asn1_named_data& attribute)
{
    const char* short_name = nullptr;
    if (mbedtls_oid_get_attr_short_name(&attribute.oid, &short_name) == 0)
        return std::string(short_name) + "=" + escaped_value(attribute.val);
    char dotted[64];
    mbedtls_oid_get_numeric_string(dotted, sizeof dotted, &attribute.oid);
    std::string out = std::string(dotted) + "=#";
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", attribute.val.tag & 0xff);
    out += hex;
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(attribute.val.len & 0x7f));
    out += hex;
    for (std::size_t i = 0; i < attribute.val.len; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", attribute.val.p[i]);
        out += hex;
    }
    return out;
}

}  // namespace

int parse_tls_modes(std::string_view text, bool several)
{
    int modes = 0;
    int count = 0;
    std::size_t start = 0;
    // With <= a trailing comma is still seen. For "psk," start reaches 4, the size of the text,
    // the last word is empty and the whole value is refused, as is an empty text.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos)
            comma = text.size();
        const std::string_view word = text.substr(start, comma - start);
        const int mode = word == "none" ? TLS_MODE_NONE
                         : word == "psk" ? TLS_MODE_PSK
                         : word == "cert" ? TLS_MODE_CERT
                                          : 0;
        // Refuses unknown words and repeated ones, so "psk,psk" gives 0. This relies on each mode
        // being a non-zero bit of its own. Words are compared exactly, without trimming spaces or
        // ignoring case.
        if (mode == 0 || (modes & mode) != 0)
            return 0;
        modes |= mode;
        ++count;
        start = comma + 1;
    }
    // For "psk,cert" the count is 2: both bits are returned if `several` is true, otherwise 0.
    return count > 1 && !several ? 0 : modes;
}

bool parse_psk_text(std::string_view text, std::string& key)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t first = 0, last = text.size();
    while (first < last && blank(text[first]))
        ++first;
    while (last > first && blank(text[last - 1]))
        --last;
    const std::string_view digits = text.substr(first, last - first);
    // Tested after trimming, so a final newline in the file does no harm, but blanks between
    // digits do. An odd count would leave the last digit without a partner in the loop below.
    if (digits.size() < PSK_DIGITS_MIN || digits.size() > PSK_DIGITS_MAX || digits.size() % 2 != 0)
        return false;
    for (char c : digits) {
        if (!is_hex_digit(c))
            return false;
    }
    // `key` is touched only once the text has proved valid, so a refusal leaves it as it was.
    key.clear();
    key.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2)
        key.push_back(static_cast<char>(hex_value(digits[i]) * 16 + hex_value(digits[i + 1])));
    return true;
}

std::string rfc4514_name(const mbedtls_asn1_named_data* name)
{
    // The library lists the relative names in certificate order, with the
    // attributes of a multi-valued one marked as merged with the next.
    std::vector<std::string> rdns;
    bool merged = false;
    for (const mbedtls_asn1_named_data* a = name; a != nullptr; a = a->next) {
        if (a->oid.p == nullptr)
            continue;
        if (merged)
            rdns.back() += "+" + attribute_text(*a);
        else
            rdns.push_back(attribute_text(*a));
        merged = a->next_merged != 0;
    }
    std::string out;
    // The order is reversed for the text: a certificate listing C=US, O=Org, CN=host gives
    // "CN=host,O=Org,C=US". Attributes joined by "+" stay together and keep their own order.
    for (auto it = rdns.rbegin(); it != rdns.rend(); ++it) {
        if (!out.empty())
            out += ",";
        out += *it;
    }
    return out;
}

int tls_setup(const tls_settings& settings, std::string& error)
{
#if defined(MBEDTLS_PLATFORM_MEMORY)
    // Once, before the library holds any block.
    static std::once_flag hooked;
    std::call_once(hooked, [] { mbedtls_platform_set_calloc_free(tls_block_calloc, tls_block_free); });
#endif
    auto st = std::make_unique<tls_state>();
    if (!check_modes(settings, *st, error))
        return FAIL;
    const int used = st->incoming | st->outgoing;
    // "TLSIncoming" set to "none" does not leave here: it goes on to seed the generator, but both
    // configure() calls are skipped because no TLS mode remains.
    if ((used & (TLS_MODE_PSK | TLS_MODE_CERT)) == 0 && !st->incoming_set) {
        state = std::move(st);
        return SUCCEED;
    }

    wiped_text psk;
    if ((used & TLS_MODE_PSK) && !load_psk(settings, psk, error))
        return FAIL;
    if ((used & TLS_MODE_CERT) && !load_certificates(settings, *st, error))
        return FAIL;

    static const char personal[] = "quorin_agentd";
    int rc = mbedtls_ctr_drbg_seed(&st->random, mbedtls_entropy_func, &st->entropy,
                                   reinterpret_cast<const unsigned char*>(personal), sizeof personal - 1);
    if (rc != 0) {
        error = "cannot seed the random generator for TLS: " + library_reason(rc);
        return FAIL;
    }
    // "none,psk" leaves only the PSK bit here, while st->incoming keeps both for
    // tls_incoming_modes().
    const int in_tls = st->incoming & (TLS_MODE_PSK | TLS_MODE_CERT);
    if (in_tls && !configure(st->server, MBEDTLS_SSL_IS_SERVER, in_tls, st->server_suites, psk,
                             settings, *st, error))
        return FAIL;
    const int out_tls = st->outgoing & (TLS_MODE_PSK | TLS_MODE_CERT);
    if (out_tls && !configure(st->client, MBEDTLS_SSL_IS_CLIENT, out_tls, st->client_suites, psk,
                              settings, *st, error))
        return FAIL;
    // Every failure above returned before this point and left the former state in force. The move
    // frees that former state.
    state = std::move(st);
    return SUCCEED;
}

void tls_release()
{
    state.reset();
}

int tls_incoming_modes()
{
    return state ? state->incoming : TLS_MODE_NONE;
}

int tls_outgoing_mode()
{
    return state ? state->outgoing : TLS_MODE_NONE;
}

bool tls_incoming_set()
{
    return state && state->incoming_set;
}

int tls_start(qrn_socket& s, tls_role role, std::unique_ptr<tls_transport> transport,
              const char* server_name, const char* peer, int time_limit)
{
    // Owns the session and the transport from here on, so every failing return closes both and
    // leaves s.tls unchanged.
    std::unique_ptr<tls_session, tls_session_close> session(new tls_session);
    session->transport = std::move(transport);
    session->peer = peer;
    mbedtls_ssl_context& ssl = session->ssl;
    // Requires a successful tls_setup() that configured this direction. The library keeps a
    // pointer to the configuration, not a copy.
    const mbedtls_ssl_config& conf = role == tls_role::SERVER ? state->server : state->client;
    int rc = mbedtls_ssl_setup(&ssl, &conf);
    // Sends the name to the server in the handshake, which is not allowed for a bare address. It
    // also makes the library compare the name with the certificate, a result that verify_peer()
    // discards.
    if (rc == 0 && server_name != nullptr && is_ip(server_name) != SUCCEED)
        rc = mbedtls_ssl_set_hostname(&ssl, server_name);
    if (rc != 0) {
        set_tcp_error("TLS with %s cannot start: %s", peer, library_reason(rc).c_str());
        return FAIL;
    }
    mbedtls_ssl_set_bio(&ssl, session.get(), session_send, session_recv, nullptr);

    // Set once for the whole handshake and not renewed between its steps.
    session->transport->set_deadline(time_limit);
    do {
        rc = mbedtls_ssl_handshake(&ssl);
    } while (rc == MBEDTLS_ERR_SSL_WANT_READ || rc == MBEDTLS_ERR_SSL_WANT_WRITE);
    if (rc == 0)
        rc = session->flush();  // the last flight
    if (rc != 0) {
        // Taken before the flush below, so that a failure to send the alert cannot change the
        // reported reason.
        std::string reason = failure_reason(rc, *session->transport);
        if (rc == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED) {
            char flags[256];
            mbedtls_x509_crt_verify_info(flags, sizeof flags, "", mbedtls_ssl_get_verify_result(&ssl));
            std::string detail = flags;
            // The library ends each finding with a newline. The last one is dropped and the others
            // become separators, so two findings read "first;second" on one line.
            while (!detail.empty() && detail.back() == '\n')
                detail.pop_back();
            for (char& c : detail) {
                if (c == '\n')
                    c = ';';
            }
            reason += ": " + detail;
        }
        session->flush();  // the library's alert, if it wrote one
        set_tcp_error("TLS handshake with %s failed: %s", peer, reason.c_str());
        return FAIL;
    }
    // Set before the names are checked, so that a refused peer, whose handshake did succeed, still
    // receives a close notice from the deleter.
    session->established = true;
    std::string why;
    if (!peer_names_match(ssl, why)) {
        set_tcp_error("TLS connection with %s refused: %s", peer, why.c_str());
        return FAIL;
    }
    // Only the pointer moves; the session's address, which the library holds as its I/O context,
    // stays valid.
    s.tls = std::move(session);
    return SUCCEED;
}

namespace {

// Decrypted bytes for the framing's receive.
class tls_source : public byte_source {
public:
    explicit tls_source(tls_session& session) : session_(session) {}
    long read(char* buf, std::size_t size) override
    {
        while (true) {
            int n = mbedtls_ssl_read(&session_.ssl, reinterpret_cast<unsigned char*>(buf), size);
            if (n >= 0)
                return n;
            if (n == MBEDTLS_ERR_SSL_WANT_READ || n == MBEDTLS_ERR_SSL_WANT_WRITE)
                continue;
            // A close notice and a bare end of the connection both read as the end of the data.
            // Whether a message was complete is for the framing to judge.
            if (n == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY || n == MBEDTLS_ERR_SSL_CONN_EOF)
                return 0;
            error_ = n;
            return -1;
        }
    }
    // Meaningful only after read() returned -1, which is when error_ is set.
    std::string error_text() override { return failure_reason(error_, *session_.transport); }
    std::string peer_text() override { return session_.peer; }

private:
    tls_session& session_;
    int error_ = 0;
};

}  // namespace

int tls_send_message(qrn_socket& s, std::string_view text, int flags, int time_limit)
{
    tls_session& session = *s.tls;
    session.transport->set_deadline(time_limit);
    // Header and text in one buffer: a short message then costs one record.
    std::string message;
    if (flags & SEND_WITH_HEADER) {
        auto header = frame_header(text.size());
        message.reserve(header.size() + text.size());
        message.append(reinterpret_cast<const char*>(header.data()), header.size());
    }
    message.append(text);
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    std::size_t left = message.size();
    while (left > 0) {
        // May take only part of the text, as a record holds at most 16384 bytes: 40000 bytes go in
        // as 16384, 16384 and 7232. After a want code the call is repeated with the same
        // arguments, as the library requires.
        int n = mbedtls_ssl_write(&session.ssl, bytes, left);
        if (n == MBEDTLS_ERR_SSL_WANT_READ || n == MBEDTLS_ERR_SSL_WANT_WRITE)
            continue;
        if (n < 0) {
            set_tcp_error("QRN_TCP_WRITE() failed: %s", failure_reason(n, *session.transport).c_str());
            return FAIL;
        }
        bytes += n;
        left -= static_cast<std::size_t>(n);
    }
    if (flags & SEND_LAST) {
        // Written into the same buffer as the message, so one flush sends both. close_sent then
        // keeps the deleter from writing a second notice.
        mbedtls_ssl_close_notify(&session.ssl);
        session.close_sent = true;
    }
    // The writes above may only have filled the buffer, so success is known no earlier than here.
    if (int rc = session.flush(); rc < 0) {
        set_tcp_error("QRN_TCP_WRITE() failed: %s", failure_reason(rc, *session.transport).c_str());
        return FAIL;
    }
    return SUCCEED;
}

int tls_recv_message(qrn_socket& s, char** data, int flags, int time_limit, std::size_t keep)
{
    // Requires s.tls, which only a successful tls_start() sets.
    tls_session& session = *s.tls;
    session.transport->set_deadline(time_limit);
    // The sources exist for this call alone. Encrypted bytes that arrived beyond what was needed
    // stay in the session's `in` for the next one.
    tls_source decrypted(session);
    read_ahead_source source(s, decrypted);
    return recv_message_from(s, source, data, flags, keep);
}
