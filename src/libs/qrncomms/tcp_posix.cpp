// Stand-in of the TCP operations for the native build, which has no Windows
// Sockets: every network step fails with its error text, so that the
// portable code above the transport (the active checks and their buffer)
// builds and runs its failure paths under the sanitizers.

#include "qrncomms/comms.h"
#include "qrncomms/framing.h"

#include "qrncommon/common.h"

namespace {

int no_network()
{
    set_tcp_error("no network in the native build");
    return FAIL;
}

}  // namespace

int qrn_tcp_listen(qrn_socket&, const char*, unsigned short)
{
    return no_network();
}

int tcp_accept_connection(qrn_socket&)
{
    return no_network();
}

void tcp_close_accepted(qrn_socket&)
{
}

int tcp_check_peer(qrn_socket&, const char*, int)
{
    return no_network();
}

int tcp_connect_to(qrn_socket&, const char*, const char*, unsigned short, int)
{
    return no_network();
}

int tcp_send_message(qrn_socket&, std::string_view, int, int)
{
    return no_network();
}

int tcp_recv_message(qrn_socket&, char** data, int, int, std::size_t)
{
    *data = nullptr;
    return no_network();
}

void tcp_close_socket(qrn_socket& s)
{
    s.reset();
}

const char* peer_ip_text(qrn_socket&)
{
    return "unknown IP";
}
