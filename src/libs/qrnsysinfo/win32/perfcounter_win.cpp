/*
 * Answers performance counter items, either by counter path or by the name of a configured
 * counter. Each public handler logs entry and exit around a worker that checks the parameters,
 * finds a sampled entry and passes it to answer_from, which gives the stored average or a single
 * reading. A request by path may add an entry, while a request by name can only find one. Both
 * need the sampler running, except a path request with an interval of 0 or 1, which is read
 * directly.
 */
#include "qrnsysinfo/win32/win32_items.h"

#include "qrnwin32/pdh_ops.h"
#include "qrnwin32/perfstat.h"

#include "qrncommon/common.h"
#include "qrncommon/numbers.h"
#include "qrnlog/log.h"

#include <cstring>

namespace {

// Reads the counter once; on success the value is the result.
int measure_once(const char* caller, const char* counterpath, item_result& result)
{
    double value = 0;
    if (measure_counter_value(caller, counterpath, &value) != ERROR_SUCCESS)
        return 1;
    set_result_double(result, value);
    return 0;
}

// An entry with a history answers its average; one without is read once and
// put back into sampling.
int answer_from(perf_counter_entry& entry, const char* caller, item_result& result)
{
    if (entry.status == COUNTER_ACTIVE) {
        set_result_double(result, average_counter_value(&entry, 0));
        return 0;
    }
    if (measure_once(caller, entry.counterpath.c_str(), result) != 0)
        return 1;
    // The status changes only after a successful reading, so an entry whose reading failed keeps
    // the status it had.
    entry.status = COUNTER_ADDED;
    return 0;
}

int perf_counter(const item_request& request, item_result& result)
{
    if (request.param_count() < 1 || request.param_count() > 2)
        return 1;
    const char* path_param = request_param(request, 0);
    if (path_param == nullptr || path_param[0] == '\0')
        return 1;
    char counterpath[COUNTER_PATH_SIZE];
    std::strncpy(counterpath, path_param, sizeof counterpath - 1);
    // strncpy writes no terminator when the path fills the buffer, so the last byte is set by
    // hand.
    counterpath[sizeof counterpath - 1] = '\0';

    // An omitted or empty interval stays 1 and so takes the single reading below.
    unsigned interval = 1;
    const char* interval_param = request_param(request, 1);
    if (interval_param != nullptr && interval_param[0] != '\0' &&
        parse_uint_range(interval_param, std::strlen(interval_param), &interval, sizeof interval,
                         0, 2147483647) != SUCCEED)
        return 1;
    if (check_counter_path(counterpath) != SUCCEED)
        return 1;
    if (interval <= 1)
        return measure_once("PERF_COUNTER", counterpath, result);

    if (!sampler_started()) {
        qrn_log(LVL_DEBUG, "Collector is not started!");
        return 1;
    }
    // Path and interval together identify an entry: the first request for a path with 60 adds one,
    // and the same path with 30 is looked up separately.
    perf_counter_entry* entry = find_perf_counter(counterpath, static_cast<int>(interval));
    if (entry == nullptr)
        entry = add_perf_counter(nullptr, counterpath, static_cast<int>(interval));
    if (entry == nullptr)
        return 1;
    return answer_from(*entry, "PERF_COUNTER", result);
}

int user_perf_counter(const item_request& request, item_result& result)
{
    const char* name = request_param(request, 0);
    if (request.param_count() != 1 || name == nullptr || name[0] == '\0')
        return 1;
    if (!sampler_started()) {
        qrn_log(LVL_DEBUG, "Collector is not started!");
        return 1;
    }
    // An unknown name fails here, since a name alone gives no path from which to add an entry.
    perf_counter_entry* entry = find_named_perf_counter(name);
    if (entry == nullptr)
        return 1;
    return answer_from(*entry, "USER_PERF_COUNTER", result);
}

}  // namespace

int perf_counter_item(const item_request& request, item_result& result)
{
    qrn_log(LVL_DEBUG, "In %s()", "PERF_COUNTER");
    const int ret = perf_counter(request, result);
    qrn_log(LVL_DEBUG, "End of %s()", "PERF_COUNTER");
    return ret;
}

int user_perf_counter_item(const item_request& request, item_result& result)
{
    qrn_log(LVL_DEBUG, "In %s()", "USER_PERF_COUNTER");
    const int ret = user_perf_counter(request, result);
    qrn_log(LVL_DEBUG, "End of %s()", "USER_PERF_COUNTER");
    return ret;
}
