#pragma once
// Stand-in for the collector thread and its shared data until the collector
// module exists: the thread only keeps its slot in the table alive.

#include "threads/threads.h"

void init_collector_data();
void free_collector_data();

// Thread entry (thread_args {0, 1, none}): sleeps while agent_running is 1.
unsigned long QRN_THREAD_CALL collector_loop(void* args);
