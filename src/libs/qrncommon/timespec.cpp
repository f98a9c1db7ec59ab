#include "qrncommon/timespec.h"

#include <chrono>
#include <ctime>
#include <mutex>

namespace {

constexpr std::int64_t NS_PER_SEC = 1000000000;
constexpr double SECONDS_1900_TO_1970 = 2208988800.0;

struct timespec_state {
    std::mutex lock;  // the callers are several threads
    clock_source source = system_clock_source();
    bool have_offset = false;
    std::int64_t offset = 0;  // wall clock minus counter, in nanoseconds, from the first reading
    bool have_last = false;
    std::int64_t last_reading = 0;   // nanoseconds of the last clock reading
    std::int64_t last_returned = 0;  // nanoseconds of the last stamp handed out
};

timespec_state& state()
{
    static timespec_state instance;
    return instance;
}

std::int64_t read_clock(timespec_state& s)
{
    std::int64_t counter = 0;
    std::int64_t frequency = 0;
    if (s.source.performance_counter(&counter, &frequency) && frequency > 0) {
        std::int64_t seconds = counter / frequency;
        std::int64_t ns = (counter % frequency) * NS_PER_SEC / frequency;
        const std::int64_t reading = seconds * NS_PER_SEC + ns;
        // The offset keeps the wall clock's milliseconds: whole seconds alone
        // would leave every stamp up to a second away from the wall clock.
        if (!s.have_offset) {
            std::int64_t wall = 0;
            int ms = 0;
            s.source.wall_clock(&wall, &ms);
            s.offset = wall * NS_PER_SEC + static_cast<std::int64_t>(ms) * 1000000 - reading;
            s.have_offset = true;
        }
        return reading + s.offset;
    }
    std::int64_t wall = 0;
    int ms = 0;
    s.source.wall_clock(&wall, &ms);
    return wall * NS_PER_SEC + static_cast<std::int64_t>(ms) * 1000000;
}

}  // namespace

void get_timespec(qrn_timespec* ts)
{
    timespec_state& s = state();
    std::lock_guard guard(s.lock);
    std::int64_t reading = read_clock(s);
    std::int64_t stamp = reading;
    // A reading equal to the last one, or one still within the corrections
    // handed out since, would repeat a stamp: step one nanosecond past it.
    if (s.have_last && reading >= s.last_reading && reading <= s.last_returned)
        stamp = s.last_returned + 1;
    else
        s.last_reading = reading;
    s.have_last = true;
    s.last_returned = stamp;
    ts->sec = static_cast<std::int32_t>(stamp / NS_PER_SEC);
    ts->ns = static_cast<std::int32_t>(stamp % NS_PER_SEC);
}

double time_now()
{
    qrn_timespec ts;
    get_timespec(&ts);
    return ts.sec + ts.ns * 1e-9;
}

double time_now_ntp()
{
    return time_now() + SECONDS_1900_TO_1970;
}

void set_clock_source(const clock_source& source)
{
    timespec_state& s = state();
    std::lock_guard guard(s.lock);
    s.source = source;
    s.have_offset = false;
    s.have_last = false;
}

void read_wall_clock(std::int64_t* seconds, int* milliseconds)
{
    using std::chrono::system_clock;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  system_clock::now().time_since_epoch())
                  .count();
    *seconds = ms / 1000;
    *milliseconds = static_cast<int>(ms % 1000);
}

clock_source system_clock_source()
{
    return {read_performance_counter, read_wall_clock};
}

std::int32_t now_seconds()
{
    // The same seconds as time(), without the time zone work the Windows C
    // library does on every call (a file status per call under Wine).
    return static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
}
