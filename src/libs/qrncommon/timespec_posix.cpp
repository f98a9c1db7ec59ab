#include "qrncommon/timespec.h"

#include <time.h>

// Stands in for the Windows performance counter: a monotonic nanosecond count.
bool read_performance_counter(std::int64_t* counter, std::int64_t* frequency)
{
    timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return false;
    *counter = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    *frequency = 1000000000;
    return true;
}
