/*
 * Reads the system clock as whole UTC seconds, or as local time with milliseconds and offset.
 */
#include "qrnsysinfo/common/system.h"

#include <time.h>

std::int64_t utc_time_now()
{
    return static_cast<std::int64_t>(time(nullptr));
}

local_time_reading local_time_now()
{
    local_time_reading reading;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    time_t seconds = now.tv_sec;
    localtime_r(&seconds, &reading.local);
    reading.milliseconds = static_cast<int>(now.tv_nsec / 1000000);
    tzset();
    // POSIX timezone counts seconds west of UTC, hence the minus: -3600 with daylight saving gives
    // 7200.
    reading.offset_seconds = -timezone + (reading.local.tm_isdst > 0 ? 3600 : 0);
    return reading;
}
