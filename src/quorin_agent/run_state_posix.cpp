// Native build: no procedure is ever queued to a thread, so a plain sleep.
#include "run_state.h"

#include <chrono>
#include <thread>

void agent_sleep(unsigned long ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
