/*
 * Reads the Windows performance counter and its ticks per second, storing both only if both calls
 * succeed.
 */
#include "qrncommon/timespec.h"

#include <windows.h>

bool read_performance_counter(std::int64_t* counter, std::int64_t* frequency)
{
    LARGE_INTEGER value;
    LARGE_INTEGER rate;
    if (!QueryPerformanceCounter(&value) || !QueryPerformanceFrequency(&rate))
        return false;
    *counter = value.QuadPart;
    *frequency = rate.QuadPart;
    return true;
}
