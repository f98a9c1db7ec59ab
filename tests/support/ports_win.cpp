#include "support/ports.h"

#include "support/loopback_win.h"

unsigned short refusing_port()
{
    unsigned short port = 0;
    // Bound but not listening, and closed on return: nothing accepts there.
    loopback_socket(port, -1);
    return port;
}
