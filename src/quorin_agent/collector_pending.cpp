#include "collector_pending.h"

#include "run_state.h"

#include "qrncommon/common.h"

#include <memory>

void init_collector_data()
{
}

void free_collector_data()
{
}

unsigned long QRN_THREAD_CALL collector_loop(void* raw)
{
    std::unique_ptr<thread_args> args(static_cast<thread_args*>(raw));
    while (agent_running == 1)
        agent_sleep(1000);
    // Leaving the loop stops the whole agent, as every worker does.
    request_agent_stop();
    return 0;
}

int init_perf_collector(int use_mutex)
{
    return SUCCEED;
}

void free_perf_collector()
{
}
