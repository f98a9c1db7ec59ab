// The TLS layer in the native build, which has no network: files open with
// fopen, and a connection that would need TLS fails as every network step
// does there.

#include "qrncomms/tls_session.h"

#include "qrncomms/framing.h"
#include "qrncommon/common.h"

std::FILE* open_tls_file(const char* path)
{
    return std::fopen(path, "rb");
}

int tls_accept(qrn_socket&, int)
{
    return SUCCEED;
}

int tls_connect(qrn_socket&, const char*, int)
{
    if ((tls_outgoing_mode() & (TLS_MODE_PSK | TLS_MODE_CERT)) == 0)
        return SUCCEED;
    set_tcp_error("no network in the native build");
    return FAIL;
}
