#pragma once
// Stand-in for the active-check thread until the active checks exist.

#include "threads/threads.h"

// Thread entry; thread_args.data is the thread's active_server entry. Sleeps
// while agent_running is 1.
unsigned long QRN_THREAD_CALL active_check_loop(void* args);
