#include "qrnsysinfo/common/system.h"

#include <sys/timeb.h>
#include <time.h>

std::int64_t utc_time_now()
{
    return _time64(nullptr);
}

local_time_reading local_time_now()
{
    local_time_reading reading;
    _tzset();
    struct __timeb64 now;
    _ftime64_s(&now);
    _localtime64_s(&reading.local, &now.time);
    reading.milliseconds = now.millitm;
    // The C library's bias, seconds west of UTC (msvcrt has no _get_timezone).
    long bias = _timezone;
    reading.offset_seconds = -bias + (reading.local.tm_isdst > 0 ? 3600 : 0);
    return reading;
}
