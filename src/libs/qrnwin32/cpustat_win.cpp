/*
 * Registers the CPU counters with the performance collector and keeps the process-wide record that
 * holds them. init_collector_data must come first, since it sizes the slots that
 * init_cpu_collector fills; free_cpu_collector empties them again before free_collector_data
 * deletes the record. The queue length counter doubles as the running flag, so it is stored last
 * and cleared first.
 */
#include "qrnwin32/cpustat.h"

#include "qrnwin32/pdh_ops.h"

#include "qrncommon/common.h"
#include "qrnlog/log.h"

#include <cwchar>

// Fixed indexes of the performance objects and counters, the same in every
// display language.
namespace {
constexpr DWORD PROCESSOR_OBJECT = 238;
constexpr DWORD PROCESSOR_TIME_COUNTER = 6;
constexpr DWORD SYSTEM_OBJECT = 2;
constexpr DWORD QUEUE_LENGTH_COUNTER = 44;

int add_cpu_counters(collector_data& data)
{
    wchar_t instance[8];
    PDH_COUNTER_PATH_ELEMENTS_W elements{};
    elements.szObjectName = const_cast<LPWSTR>(get_counter_name(PROCESSOR_OBJECT));
    elements.szInstanceName = instance;
    elements.dwInstanceIndex = static_cast<DWORD>(-1);
    elements.szCounterName = const_cast<LPWSTR>(get_counter_name(PROCESSOR_TIME_COUNTER));
    char path[COUNTER_PATH_SIZE];
    // With 4 processors this makes five passes: slot 0 gets "_Total", and slots 1 to 4 get
    // instances "0" to "3".
    for (int i = 0; i <= data.cpu_count; ++i) {
        if (i == 0)
            wcscpy(instance, L"_Total");
        else
            swprintf(instance, 8, L"%d", i - 1);
        if (make_counter_path(__func__, &elements, path) != ERROR_SUCCESS)
            return FAIL;
        data.cpu_counters[i] = add_perf_counter(nullptr, path, MAX_AVERAGE_PERIOD);
        if (data.cpu_counters[i] == nullptr)
            return FAIL;
    }
    // Clearing the elements drops the instance name, which would otherwise put the last
    // processor's number into the System path.
    elements = PDH_COUNTER_PATH_ELEMENTS_W{};
    elements.szObjectName = const_cast<LPWSTR>(get_counter_name(SYSTEM_OBJECT));
    elements.szCounterName = const_cast<LPWSTR>(get_counter_name(QUEUE_LENGTH_COUNTER));
    if (make_counter_path(__func__, &elements, path) != ERROR_SUCCESS)
        return FAIL;
    // Storing this pointer makes cpu_collector_running true, so it has to follow the processor
    // slots. Counters added before a failure stay in their slots.
    data.queue_length_counter = add_perf_counter(nullptr, path, MAX_AVERAGE_PERIOD);
    return data.queue_length_counter.load() != nullptr ? SUCCEED : FAIL;
}

}  // namespace

collector_data* collector = nullptr;

int get_processor_count()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<int>(info.dwNumberOfProcessors);
}

void init_collector_data()
{
    collector = new collector_data;
    collector->cpu_count = get_processor_count();
    // One slot more than there are processors, for the total.
    collector->cpu_counters.assign(static_cast<std::size_t>(collector->cpu_count) + 1, nullptr);
}

void free_collector_data()
{
    delete collector;
    collector = nullptr;
}

bool cpu_collector_running()
{
    return collector != nullptr && collector->queue_length_counter.load() != nullptr;
}

int init_cpu_collector(collector_data* data)
{
    qrn_log(LVL_DEBUG, "In %s()", __func__);
    const int result = add_cpu_counters(*data);
    qrn_log(LVL_DEBUG, "End of %s():%s", __func__, result_code_name(result));
    return result;
}

void free_cpu_collector(collector_data* data)
{
    qrn_log(LVL_DEBUG, "In %s()", __func__);
    // Cleared before the slots, so that cpu_collector_running turns false while they are being
    // emptied.
    remove_perf_counter(data->queue_length_counter.exchange(nullptr));
    for (perf_counter_entry*& slot : data->cpu_counters) {
        remove_perf_counter(slot);
        slot = nullptr;
    }
    qrn_log(LVL_DEBUG, "End of %s()", __func__);
}
