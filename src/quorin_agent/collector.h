#pragma once
// The collector thread: starts the CPU collector and samples every
// performance counter once a second until the agent stops. The sampler and
// the collector data it works on are in qrnwin32.

#include "qrnwin32/cpustat.h"
#include "qrnwin32/perfstat.h"
#include "threads/threads.h"

// Thread entry (thread_args {0, 1, none}); frees its arguments.
unsigned long QRN_THREAD_CALL collector_loop(void* args);
