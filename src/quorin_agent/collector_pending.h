#pragma once
// Stand-ins for the collector thread, its shared data and the performance
// counter sampler until the collector module exists: the thread only keeps
// its slot in the table alive, and the sampler has nothing to start or free.

#include "threads/threads.h"

void init_collector_data();
void free_collector_data();

// Thread entry (thread_args {0, 1, none}): sleeps while agent_running is 1.
unsigned long QRN_THREAD_CALL collector_loop(void* args);

int init_perf_collector(int use_mutex);
void free_perf_collector();
