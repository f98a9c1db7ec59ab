#include "collector.h"

#include "run_state.h"

#include "qrncommon/common.h"
#include "qrnlog/log.h"

#include <memory>

unsigned long QRN_THREAD_CALL collector_loop(void* raw)
{
    std::unique_ptr<thread_args> args(static_cast<thread_args*>(raw));
    qrn_log(LVL_INFORMATION, "agent #%d started [collector]", args->thread_index);
    args.reset();

    // Without the CPU part the thread still samples the other counters.
    if (init_cpu_collector(collector) != SUCCEED)
        free_cpu_collector(collector);

    // One cycle: sample, then sleep a second (alertable, so the stop can end
    // the thread here). Process titles do not exist on this platform.
    while (agent_running == 1) {
        collect_perfstat();
        agent_sleep(1000);
    }

    if (cpu_collector_running())
        free_cpu_collector(collector);
    qrn_log(LVL_INFORMATION, "quorin_agentd collector stopped");
    // Leaving the loop stops the whole agent, as every worker does.
    request_agent_stop();
    return 0;
}
