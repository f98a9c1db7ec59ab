#pragma once
// Stand-ins for the service control module and the performance counter
// sampler, which do not exist yet. Each one goes away when its real module
// lands; until then the entry links and its one-shot modes run.

// The service operations are real now.
#include "service.h"

// The sampler: nothing to start or free yet.
int init_perf_collector(int use_mutex);
void free_perf_collector();
