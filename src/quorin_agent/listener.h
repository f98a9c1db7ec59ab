#pragma once
// Passive checks: listener threads that accept one connection at a time on
// the shared listening sockets and answer one item key per connection.

#include "qrncomms/comms.h"
#include "threads/threads.h"

// Thread entry; thread_args.data is the listening qrn_socket, of which the
// thread takes its own copy.
unsigned long QRN_THREAD_CALL listener_loop(void* args);

// Serves one request on the accepted connection of `s`: receives the key
// (framed or unframed, within Timeout), evaluates it and sends the value
// framed. Failures are logged at debug level only.
void process_passive_request(qrn_socket& s);
