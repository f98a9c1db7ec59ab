#pragma once
// Time stamps for values: wall-clock seconds with the resolution of the
// high-resolution counter, never the same stamp twice in a row.

#include <cstdint>

struct qrn_timespec {
    std::int32_t sec;  // seconds since 1970-01-01 00:00 UTC
    std::int32_t ns;   // 0 to 999999999
};

void get_timespec(qrn_timespec* ts);
// get_timespec as seconds.
double time_now();
// time_now counted from 1900, as NTP does.
double time_now_ntp();
// Whole wall-clock seconds since 1970 (the C library's clock), for schedules.
std::int32_t now_seconds();

// The clock readings behind get_timespec; tests swap them for scripted ones.
struct clock_source {
    // The high-resolution counter and its frequency; false when unavailable.
    bool (*performance_counter)(std::int64_t* counter, std::int64_t* frequency);
    // Wall-clock time: seconds since 1970 and milliseconds.
    void (*wall_clock)(std::int64_t* seconds, int* milliseconds);
};
// The platform's readings: the performance counter (Windows) or a monotonic
// nanosecond clock (elsewhere), and the system wall clock.
bool read_performance_counter(std::int64_t* counter, std::int64_t* frequency);
void read_wall_clock(std::int64_t* seconds, int* milliseconds);
clock_source system_clock_source();
// Installs a source and forgets the remembered stamp and clock offset.
void set_clock_source(const clock_source& source);
