// Native builds run the framing code over scripted byte sources only; a
// handle there is a plain file descriptor.

#include "qrncomms/framing.h"

#include <unistd.h>

void close_socket_handle(qrn_socket_handle h)
{
    if (h != QRN_NO_SOCKET)
        ::close(static_cast<int>(h));
}

// The native build never listens: there is no set to hold.
struct listen_socket_set {};

void listen_socket_set_close::operator()(listen_socket_set* set) const
{
    delete set;
}
