#include "signals.h"

#include "agent.h"

#include "qrnlog/log.h"

#include <csignal>

void install_signal_handlers()
{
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
    agent_running = 0;
    qrn_log(LVL_INFORMATION, "Got signal. Exiting ...");
    qrn_on_exit();
}

VOID NTAPI end_thread_routine(ULONG_PTR)
{
    ExitThread(0);
}
