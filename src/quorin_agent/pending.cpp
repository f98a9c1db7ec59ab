#include "pending.h"

#include "qrncommon/common.h"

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

void run_service_dispatcher()
{
}

int init_perf_collector(int use_mutex)
{
    return SUCCEED;
}

void free_perf_collector()
{
}
