/*
 * Takes ownership of its thread_args, idles one second at a time and clears agent_running on
 * leaving.
 */
#include "active_pending.h"

#include "agent.h"

#include <memory>

unsigned long QRN_THREAD_CALL active_check_loop(void* raw)
{
    std::unique_ptr<thread_args> args(static_cast<thread_args*>(raw));
    while (agent_running == 1)
        agent_sleep(1000);
    agent_running = 0;
    return 0;
}
