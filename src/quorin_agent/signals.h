#pragma once
// Stopping a console agent: the C runtime's SIGINT/SIGTERM handler and the
// procedure that ends a worker thread.

#include <windows.h>

// Registers agent_signal_handler for SIGINT and SIGTERM; the handler leaves
// through exit_routine (the agent's qrn_on_exit), which must not return.
// A signal that comes before signal_handlers_start_done() is held until then.
void install_signal_handlers(void (*exit_routine)());

// The worker threads are all started: a held signal ends the agent now, from
// the calling thread, and later ones end it from the handler.
void signal_handlers_start_done();

// SIGINT or SIGTERM: clears agent_running, logs "Got signal. Exiting ..." and
// leaves through the exit routine. Any other signal is ignored.
void agent_signal_handler(int sig);

// Asynchronous procedure call routine: ends the calling thread with exit
// code 0. Queued to every worker still running when the agent stops.
VOID NTAPI end_thread_routine(ULONG_PTR param);
