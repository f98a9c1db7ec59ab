#include "signals.h"

#include "run_state.h"

#include "qrnlog/log.h"

#include <csignal>

namespace {

void (*signal_exit_routine)() = nullptr;

}  // namespace

void install_signal_handlers(void (*exit_routine)())
{
    signal_exit_routine = exit_routine;
    std::signal(SIGINT, agent_signal_handler);
    std::signal(SIGTERM, agent_signal_handler);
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
    signal_exit_routine();
}

VOID NTAPI end_thread_routine(ULONG_PTR)
{
    ExitThread(0);
}
