#include "signals.h"

#include "run_state.h"

#include "qrnlog/log.h"

#include <atomic>
#include <csignal>

namespace {

void (*signal_exit_routine)() = nullptr;

// An interrupt while the threads are still being started must not stop the
// agent under the start: it is held, and the start ends it in order. Whoever
// takes the held stop first (the handler or the start) runs the exit.
std::atomic<bool> start_done{false};
std::atomic<bool> stop_held{false};

}  // namespace

void install_signal_handlers(void (*exit_routine)())
{
    signal_exit_routine = exit_routine;
    std::signal(SIGINT, agent_signal_handler);
    std::signal(SIGTERM, agent_signal_handler);
}

void signal_handlers_start_done()
{
    start_done = true;
    if (stop_held.exchange(false))
        signal_exit_routine();
}

// The C runtime calls this on the thread the system creates for the console
// control event, so the worker threads are still running meanwhile.
void agent_signal_handler(int sig)
{
    if (sig != SIGINT && sig != SIGTERM)
        return;
    // The runtime resets the handler before calling it; a second Ctrl+C
    // during the stop must not kill the process with a non-zero status.
    std::signal(sig, agent_signal_handler);
    request_agent_stop();
    qrn_log(LVL_INFORMATION, "Got signal. Exiting ...");
    stop_held = true;
    if (start_done && stop_held.exchange(false))
        signal_exit_routine();
}

VOID NTAPI end_thread_routine(ULONG_PTR)
{
    ExitThread(0);
}
