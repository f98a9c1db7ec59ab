#include "pending.h"

#include "agent.h"

#include "qrncommon/common.h"
#include "qrncommon/console.h"

int install_service(const char* path, int multiple_agents)
{
    return FAIL;
}

int uninstall_service()
{
    return FAIL;
}

int scm_start_service()
{
    return FAIL;
}

int scm_stop_service()
{
    return FAIL;
}

// The dispatcher's console fallback: no service manager yet, so the agent
// always runs in the console.
void run_service_dispatcher()
{
    print_error("\n\n\t!!!ATTENTION!!! Quorin Agent started as a console application. "
                "!!!ATTENTION!!!\n");
    run_agent();
}

int init_perf_collector(int use_mutex)
{
    return SUCCEED;
}

void free_perf_collector()
{
}
