/*
 * Answers the memory, processor, swap and uptime items from Windows. A handler returns 0 once it
 * has set a value and 1 when the item is not supported, for instance for an unknown parameter
 * word. Processor use and load are averages of counters that the shared collector gathers, so they
 * need it running and go through set_average. The memory and swap items take their figures from
 * read_memory_figures, and the uptime is asked of perf_counter_item.
 */
#include "qrnsysinfo/win32/win32_items.h"

#include "qrnwin32/cpustat.h"
#include "threads/symbols.h"

#include "qrncommon/common.h"
#include "qrncommon/numbers.h"

#include <cstring>

namespace {

constexpr const char* COLLECTOR_NOT_STARTED = "Collector is not started!";

bool absent_or(const char* param, const char* word)
{
    // A missing parameter, an empty one and the default word mean the same. After a false answer
    // the parameter is known to be non-null, which the strcmp calls of the handlers rely on.
    return param == nullptr || param[0] == '\0' || std::strcmp(param, word) == 0;
}

// Sets the average of an active counter over a mode's values; false when
// the counter has no value yet or the mode is unknown.
bool set_average(item_result& result, const perf_counter_entry* entry, const char* mode,
                 double divisor = 1)
{
    // A negative interval marks a mode that average_mode_interval does not know.
    const int interval = average_mode_interval(mode);
    if (entry == nullptr || entry->status != COUNTER_ACTIVE || interval < 0)
        return false;
    set_result_double(result, average_counter_value(entry, interval) / divisor);
    return true;
}

// Total and available figures of physical memory or of the page file.
struct memory_figures {
    unsigned long long total_phys = 0, avail_phys = 0;
    unsigned long long total_page = 0, avail_page = 0;
};

memory_figures read_memory_figures()
{
    memory_figures f;
    // The extended call is looked up at run time. When it exists but fails, the figures stay zero;
    // the older call serves only where the pointer is null.
    if (late_bound_api.GlobalMemoryStatusEx != nullptr) {
        MEMORYSTATUSEX status{};
        // Windows requires the structure's size to be filled in before the call.
        status.dwLength = sizeof status;
        if (late_bound_api.GlobalMemoryStatusEx(&status)) {
            f = {status.ullTotalPhys, status.ullAvailPhys, status.ullTotalPageFile,
                 status.ullAvailPageFile};
        }
        return f;
    }
    MEMORYSTATUS status{};
    status.dwLength = sizeof status;
    GlobalMemoryStatus(&status);
    return {status.dwTotalPhys, status.dwAvailPhys, status.dwTotalPageFile, status.dwAvailPageFile};
}

int system_cache_size(item_result& result)
{
    if (late_bound_api.GetPerformanceInfo == nullptr)
        return 1;
    PERFORMANCE_INFORMATION info{};
    info.cb = sizeof info;
    if (!late_bound_api.GetPerformanceInfo(&info, sizeof info))
        return 1;
    // SystemCache counts pages. The cast comes before the multiplication so that the product is 64
    // bits wide in a 32-bit build too: 1100000 pages of 4096 bytes are 4505600000 bytes, more than
    // 32 bits hold.
    set_result_uint64(result, static_cast<unsigned long long>(info.SystemCache) * info.PageSize);
    return 0;
}

}  // namespace

int system_cpu_num_item(const item_request& request, item_result& result)
{
    if (request.param_count() > 1 || !absent_or(request_param(request, 0), "online"))
        return 1;
    set_result_uint64(result, static_cast<unsigned long long>(get_processor_count()));
    return 0;
}

int system_cpu_util_item(const item_request& request, item_result& result)
{
    // Has to come first, as the code below reads through the collector pointer.
    if (!cpu_collector_running()) {
        set_result_message(result, COLLECTOR_NOT_STARTED);
        return 1;
    }
    if (request.param_count() > 3)
        return 1;
    const char* cpu = request_param(request, 0);
    int slot = 0;
    if (!absent_or(cpu, "all")) {
        unsigned number = 0;
        // Without the test for a count below 1, cpu_count - 1 could turn into a huge unsigned
        // upper limit.
        if (collector->cpu_count < 1 ||
            parse_uint_range(cpu, std::strlen(cpu), &number, sizeof number, 0,
                             static_cast<unsigned>(collector->cpu_count - 1)) != SUCCEED)
            return 1;
        // Slot 0 is the total over all processors, so processor 0 is in slot 1 and processor 3 in
        // slot 4.
        slot = static_cast<int>(number) + 1;
    }
    // Only the total processor time is collected, and "system" names it.
    if (!absent_or(request_param(request, 1), "system"))
        return 1;
    return set_average(result, collector->cpu_counters[slot], request_param(request, 2)) ? 0 : 1;
}

int system_cpu_load_item(const item_request& request, item_result& result)
{
    if (!cpu_collector_running()) {
        set_result_message(result, COLLECTOR_NOT_STARTED);
        return 1;
    }
    if (request.param_count() > 2)
        return 1;
    const char* cpu = request_param(request, 0);
    double divisor = 1;
    if (!absent_or(cpu, "all")) {
        if (std::strcmp(cpu, "percpu") != 0)
            return 1;
        // "percpu" shares the queue length among the processors: a length of 6 on 4 processors is
        // reported as 1.5. A count of zero is refused before it can become the divisor.
        const int count = get_processor_count();
        if (count <= 0)
            return 1;
        divisor = count;
    }
    // The pointer is loaded once and handed over, so set_average tests and reads the same entry.
    return set_average(result, collector->queue_length_counter.load(), request_param(request, 1),
                       divisor)
               ? 0
               : 1;
}

int vm_memory_size_item(const item_request& request, item_result& result)
{
    if (request.param_count() > 1)
        return 1;
    const char* mode = request_param(request, 0);
    // Handled before the memory figures are read, because the cache size comes from another system
    // call.
    if (mode != nullptr && std::strcmp(mode, "cached") == 0)
        return system_cache_size(result);
    const memory_figures f = read_memory_figures();
    // The percentages need a total other than zero and otherwise end in the final refusal. With 8
    // GB in total and 2 GB available, "pused" gives 75 and "pavailable" 25.
    if (absent_or(mode, "total"))
        set_result_uint64(result, f.total_phys);
    else if (std::strcmp(mode, "free") == 0 || std::strcmp(mode, "available") == 0)
        set_result_uint64(result, f.avail_phys);
    else if (std::strcmp(mode, "used") == 0)
        set_result_uint64(result, f.total_phys - f.avail_phys);
    else if (std::strcmp(mode, "pused") == 0 && f.total_phys != 0)
        set_result_double(result, static_cast<double>(f.total_phys - f.avail_phys) /
                                      static_cast<double>(f.total_phys) * 100);
    else if (std::strcmp(mode, "pavailable") == 0 && f.total_phys != 0)
        set_result_double(result, static_cast<double>(f.avail_phys) /
                                      static_cast<double>(f.total_phys) * 100);
    else
        return 1;
    return 0;
}

int system_swap_size_item(const item_request& request, item_result& result)
{
    // The first parameter can only name all swap space together; the mode is the second one.
    if (request.param_count() > 2 || !absent_or(request_param(request, 0), "all"))
        return 1;
    const char* mode = request_param(request, 1);
    const memory_figures f = read_memory_figures();
    if (absent_or(mode, "total"))
        set_result_uint64(result, f.total_page);
    else if (std::strcmp(mode, "free") == 0)
        set_result_uint64(result, f.avail_page);
    else if (std::strcmp(mode, "used") == 0)
        set_result_uint64(result, f.total_page - f.avail_page);
    else
        return 1;
    return 0;
}

int system_uptime_item(const item_request&, item_result& result)
{
    // System Up Time of the System object, by index so that it is found in
    // every display language.
    item_request uptime;
    uptime.key = "perf_counter";
    uptime.params.emplace_back("\\2\\674");
    // The conversion adds the whole seconds beside the counter's own form, dropping a fraction:
    // 12345.678 becomes 12345.
    if (perf_counter_item(uptime, result) != 0 || !get_result_as(result, RESULT_UINT64))
        return 1;
    // Removes the other forms so that the caller sees the integer alone.
    unset_result_kinds(result, ~RESULT_UINT64);
    return 0;
}
