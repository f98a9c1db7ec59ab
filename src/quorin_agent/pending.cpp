/*
 * Gives the sampler's start and stop empty bodies; starting always succeeds.
 */
#include "pending.h"

#include "agent.h"

#include "qrncommon/common.h"
#include "qrncommon/console.h"

int init_perf_collector(int use_mutex)
{
    return SUCCEED;
}

void free_perf_collector()
{
}
