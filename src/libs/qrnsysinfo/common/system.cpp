// system.localtime and system.users.num.

#include "qrnsysinfo/common/system.h"

#include "qrnsysinfo/common/common_items.h"
#include "qrnsysinfo/common/item_params.h"
#include "qrnsysinfo/win32/win32_items.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Object and counter index of the logged-on user count in the system's
// counter name table.
constexpr int USERS_OBJECT_INDEX = 2176;
constexpr int USERS_COUNTER_INDEX = 2178;
}  // namespace

// The sign is taken from the offset and the digits from its magnitude, so that minutes do not come
// out negative: -12600 gives 3 hours and 1800 seconds, printed as "-03:30". An offset of zero
// prints as "+00:00".
std::string format_local_time(const local_time_reading& reading)
{
    const std::tm& t = reading.local;
    long offset = reading.offset_seconds;
    long magnitude = std::labs(offset);
    // The usual form takes 30 characters and the terminator; snprintf cuts off anything longer
    // than the buffer.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d,%02d:%02d:%02d.%03d,%c%02d:%02d",
                  t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  reading.milliseconds, offset >= 0 ? '+' : '-', static_cast<int>(magnitude / 3600),
                  static_cast<int>(magnitude % 3600 / 60));
    return text;
}

int system_localtime_item(const item_request& request, item_result& result)
{
    if (request.param_count() > 1)
        return 1;
    const char* type = request_param(request, 0);
    // The UTC form is an integer value while the local form is a string, so the parameter also
    // decides the result's kind.
    if (is_empty_param(type) || std::strcmp(type, "utc") == 0) {
        set_result_uint64(result, static_cast<std::uint64_t>(utc_time_now()));
        return 0;
    }
    if (std::strcmp(type, "local") == 0) {
        set_result_string(result, format_local_time(local_time_now()));
        return 0;
    }
    return 1;
}

// Builds the counter path "\2176\2178" and calls the perf_counter handler directly, bypassing
// alias and registry lookup. The caller's own parameters are ignored, and the handler's return
// code is passed on.
int system_users_num_item(const item_request&, item_result& result)
{
    char path[64];
    std::snprintf(path, sizeof path, "\\%d\\%d", USERS_OBJECT_INDEX, USERS_COUNTER_INDEX);
    item_request counter;
    request_init(counter);
    counter.key = "perf_counter";
    request_add_param(counter, std::string(path));
    int rc = perf_counter_item(counter, result);
    request_free(counter);
    return rc;
}
