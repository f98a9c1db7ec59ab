/*
 * Defines the run flag, already 1 before any thread starts.
 */
#include "run_state.h"

std::atomic<int> agent_running{1};

void request_agent_stop()
{
    agent_running = 0;
}
