#pragma once
// Local time: what system.localtime needs of the platform.

#include <cstdint>
#include <ctime>
#include <string>

struct local_time_reading {
    std::tm local{};           // broken-down local time
    int milliseconds = 0;
    long offset_seconds = 0;   // east of UTC positive, daylight saving included
};

// Seconds since 1970-01-01 UTC.
std::int64_t utc_time_now();
// The clock now as local time, with its offset from UTC.
local_time_reading local_time_now();

// "YYYY-MM-DD,hh:mm:ss.mmm,+hh:mm".
std::string format_local_time(const local_time_reading& reading);
