/*
 * Sleeps alertably; a queued procedure that runs ends the wait early.
 */
#include "run_state.h"

#include <windows.h>

void agent_sleep(unsigned long ms)
{
    SleepEx(ms, TRUE);
}
