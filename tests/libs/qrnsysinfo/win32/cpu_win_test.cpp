/*
 * Runs the memory, swap and processor items of Windows on prepared figures and compares their
 * answers as text. answer calls the handler found in the registry directly, which keeps the
 * handler's own message visible. scoped_override swaps a system call or a pointer for the length
 * of a scope. The memory tests feed their numbers through fake_memory_status, while CpuItems
 * starts the collector on a fake PDH, takes five samples and publishes the data through the
 * collector pointer.
 */
#include "qrnsysinfo/win32/win32_items.h"

#include "qrnwin32/cpustat.h"
#include "qrnwin32/perfstat.h"

#include "support/api_override.h"
#include "support/fake_pdh_win.h"

#include "qrnsysinfo/item.h"
#include "threads/symbols.h"

#include "qrncommon/common.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// What the key's handler answers: the value as text, or "!" and the
// handler's own message (which evaluate_item would replace).
std::string answer(const char* key)
{
    item_request request;
    item_result result;
    // This text and the one for a missing row match no expected value, so a mistyped key is not
    // mistaken for a refusal by the handler.
    if (parse_item_request(key, request) != SUCCEED)
        return "(bad key)";
    const metric_entry* row = find_item_key(request.key);
    if (row == nullptr)
        return "(no row)";
    // A handler that fails without a message gives a bare "!", which many of the cases expect.
    if (row->handler(request, result) != 0)
        return "!" + result.message;
    // Adds the string form to the result, where a double comes out with six decimals, such as
    // 75.000000.
    get_result_as(result, RESULT_STRING);
    return result.string_value;
}

class ItemsTest : public testing::Test {
protected:
    // The real rows are needed because answer looks up handlers by key.
    void SetUp() override { register_builtin_items(); }
    void TearDown() override { free_item_keys(); }
};

// ---- memory and swap, from a table of system figures ----

MEMORYSTATUSEX figures{};
BOOL WINAPI fake_memory_status(LPMEMORYSTATUSEX out)
{
    // The real call also requires the caller to fill in dwLength, so a handler that left it out
    // would fail here too.
    if (out->dwLength != sizeof(MEMORYSTATUSEX))
        return FALSE;
    *out = figures;
    return TRUE;
}

BOOL WINAPI fake_performance_info(PPERFORMANCE_INFORMATION out, DWORD size)
{
    if (size != sizeof(PERFORMANCE_INFORMATION))
        return FALSE;
    *out = PERFORMANCE_INFORMATION{};
    // 0x180000 pages of 4096 bytes are 6 GiB, more than 32 bits hold, so a product cut to 32 bits
    // would be noticed.
    out->SystemCache = 0x180000;  // pages
    out->PageSize = 4096;
    return TRUE;
}

struct memory_case {
    // The first two go into the physical memory figures and the last two into the page file
    // figures, all in bytes.
    unsigned long long total, avail, page_total, page_avail;
    const char* key;
    const char* expected;
};

class MemoryItems : public ItemsTest, public testing::WithParamInterface<memory_case> {};

TEST_P(MemoryItems, ModesFromTheSystemFigures)
{
    const memory_case& c = GetParam();
    figures = MEMORYSTATUSEX{};
    // The fake copies the whole structure over the caller's, so the length has to be valid here as
    // well.
    figures.dwLength = sizeof figures;
    figures.ullTotalPhys = c.total;
    figures.ullAvailPhys = c.avail;
    figures.ullTotalPageFile = c.page_total;
    figures.ullAvailPageFile = c.page_avail;
    scoped_override memory(late_bound_api.GlobalMemoryStatusEx, fake_memory_status);
    EXPECT_EQ(answer(c.key), c.expected) << c.key;
}

constexpr unsigned long long G = 1ULL << 30;
// With 8 GiB in total and 2 available, used is 6 GiB, or 6442450944 bytes, and pused is 6/8, or 75
// percent. A total of 0 has no percentage, so those modes fail. Mode names are case-sensitive, and
// a surplus parameter is refused. Swap takes its mode as the second parameter, after a device that
// may be empty or "all"; 12 GiB less 5 free leaves 7516192768 used.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryItems,
    testing::Values(
        memory_case{8 * G, 2 * G, 0, 0, "vm.memory.size", "8589934592"},
        memory_case{8 * G, 2 * G, 0, 0, "vm.memory.size[]", "8589934592"},
        memory_case{8 * G, 2 * G, 0, 0, "vm.memory.size[total]", "8589934592"},
        memory_case{8 * G, 2 * G, 0, 0, "vm.memory.size[free]", "2147483648"},
        memory_case{8 * G, 2 * G, 0, 0, "vm.memory.size[available]", "2147483648"},
        memory_case{8 * G, 2 * G, 0, 0, "vm.memory.size[used]", "6442450944"},
        memory_case{8 * G, 2 * G, 0, 0, "vm.memory.size[pused]", "75.000000"},
        memory_case{8 * G, 2 * G, 0, 0, "vm.memory.size[pavailable]", "25.000000"},
        // Beyond 32 bits, converted as unsigned before dividing.
        memory_case{~0ULL, 1ULL << 63, 0, 0, "vm.memory.size[pavailable]", "50.000000"},
        memory_case{0, 0, 0, 0, "vm.memory.size[pused]", "!"},
        memory_case{0, 0, 0, 0, "vm.memory.size[pavailable]", "!"},
        memory_case{8 * G, 2 * G, 0, 0, "vm.memory.size[Total]", "!"},
        memory_case{8 * G, 2 * G, 0, 0, "vm.memory.size[total,x]", "!"},
        memory_case{0, 0, 12 * G, 5 * G, "system.swap.size", "12884901888"},
        memory_case{0, 0, 12 * G, 5 * G, "system.swap.size[all,total]", "12884901888"},
        memory_case{0, 0, 12 * G, 5 * G, "system.swap.size[,free]", "5368709120"},
        memory_case{0, 0, 12 * G, 5 * G, "system.swap.size[all,used]", "7516192768"},
        memory_case{0, 0, 12 * G, 5 * G, "system.swap.size[c:,free]", "!"},
        memory_case{0, 0, 12 * G, 5 * G, "system.swap.size[all,pfree]", "!"},
        memory_case{0, 0, 12 * G, 5 * G, "system.swap.size[all,free,x]", "!"}));

TEST_F(ItemsTest, CachedMemoryNeedsPerformanceInformation)
{
    {
        // The inner block ends this override before the next one replaces the same entry.
        scoped_override none(late_bound_api.GetPerformanceInfo, nullptr);
        EXPECT_EQ(answer("vm.memory.size[cached]"), "!");
    }
    scoped_override info(late_bound_api.GetPerformanceInfo, fake_performance_info);
    EXPECT_EQ(answer("vm.memory.size[cached]"), std::to_string(0x180000ULL * 4096));
}

TEST_F(ItemsTest, WithoutTheExtendedStatusTheOldOneAnswers)
{
    // With the entry null, the items answer from GlobalMemoryStatus, so the expected values are
    // the machine's own. Totals are compared because the free figures could change between this
    // call and the handler's.
    scoped_override none(late_bound_api.GlobalMemoryStatusEx, nullptr);
    MEMORYSTATUS status{};
    status.dwLength = sizeof status;
    GlobalMemoryStatus(&status);
    EXPECT_EQ(answer("vm.memory.size[total]"), std::to_string(status.dwTotalPhys));
    EXPECT_EQ(answer("system.swap.size[,total]"), std::to_string(status.dwTotalPageFile));
}

TEST_F(ItemsTest, ProcessorCount)
{
    const std::string count = std::to_string(get_processor_count());
    EXPECT_EQ(answer("system.cpu.num"), count);
    EXPECT_EQ(answer("system.cpu.num[online]"), count);
    EXPECT_EQ(answer("system.cpu.num[max]"), "!");
    EXPECT_EQ(answer("system.cpu.num[online,x]"), "!");
}

// ---- processor utilisation and load from the collector's counters ----

class CpuItems : public ItemsTest {
protected:
    void SetUp() override
    {
        ItemsTest::SetUp();
        // The samples 10, 20 and 30 average to 20, and the queue samples 4 and 8 to 6. The ignored
        // steps after them do not change the averages, although five cycles are collected.
        pdh.counters[L"\\P(_Total)\\T"] = {{{10}, {20}, {30}, fake_pdh::step::ignored()}};
        pdh.counters[L"\\P(0)\\T"] = {{{50}}};
        pdh.counters[L"\\P(1)\\T"] = {{fake_pdh::step::raw(PDH_CSTATUS_NO_INSTANCE)}};
        pdh.counters[L"\\S\\Q"] = {{{4}, {8}, fake_pdh::step::ignored()}};
        // The collector has to be started before counters are added, and the counters have to be
        // there before the first cycle.
        ASSERT_EQ(init_perf_collector(0), SUCCEED);
        data.cpu_count = 2;
        // The total comes first, so processor 0 is at index 1 and processor 1 at index 2.
        for (const char* path : {"\\P(_Total)\\T", "\\P(0)\\T", "\\P(1)\\T"})
            data.cpu_counters.push_back(add_perf_counter(nullptr, path, MAX_AVERAGE_PERIOD));
        data.queue_length_counter = add_perf_counter(nullptr, "\\S\\Q", MAX_AVERAGE_PERIOD);
        for (int cycle = 0; cycle < 5; ++cycle)
            collect_perfstat();
    }
    void TearDown() override
    {
        // Members are destroyed after TearDown, so the fake PDH is still installed while the
        // collector frees its counters.
        free_perf_collector();
        ItemsTest::TearDown();
    }

    // The order of the members matters: fake refers to pdh and published to data. They are
    // destroyed in reverse, so the collector pointer is restored before data goes away.
    fake_pdh pdh;
    fake_pdh::installed fake{pdh};
    collector_data data;
    scoped_override<collector_data*> published{collector, &data};
};

TEST_F(CpuItems, AveragesAndParameters)
{
    // The few samples give the same average for each of the three periods, so these cases check
    // which parameters are accepted and not the length of the windows.
    const std::pair<const char*, const char*> cases[] = {
        {"system.cpu.util", "20.000000"},
        {"system.cpu.util[,,]", "20.000000"},
        {"system.cpu.util[all,system,avg1]", "20.000000"},
        {"system.cpu.util[all,system,avg5]", "20.000000"},
        {"system.cpu.util[all,system,avg15]", "20.000000"},
        {"system.cpu.util[0]", "50.000000"},
        {"system.cpu.util[1]", "!"},       // deactivated: no value
        {"system.cpu.util[2]", "!"},       // processors are numbered 0 to 1
        {"system.cpu.util[01]", "!"},
        {"system.cpu.util[all,user]", "!"},
        {"system.cpu.util[all,system,avg10]", "!"},
        {"system.cpu.util[all,system,avg1,x]", "!"},
        {"system.cpu.load", "6.000000"},
        {"system.cpu.load[all,avg15]", "6.000000"},
        {"system.cpu.load[cpu0]", "!"},
        {"system.cpu.load[all,avg2]", "!"},
        {"system.cpu.load[all,avg1,x]", "!"},
    };
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(answer(key), expected) << key;
    char percpu[32];
    // percpu divides the load of 6 by the machine's processor count, not by data.cpu_count, so the
    // expected text is made at run time; 4 processors would give 1.500000.
    std::snprintf(percpu, sizeof percpu, "%.6f", 6.0 / get_processor_count());
    EXPECT_EQ(answer("system.cpu.load[percpu,avg5]"), percpu);
}

TEST_F(CpuItems, WithoutTheCollectorTheItemsSaySo)
{
    // Without the queue counter even system.cpu.util refuses, although its own counters are still
    // there.
    perf_counter_entry* queue = data.queue_length_counter.exchange(nullptr);
    EXPECT_EQ(answer("system.cpu.util"), "!Collector is not started!");
    EXPECT_EQ(answer("system.cpu.load"), "!Collector is not started!");
    // Put back so that the last check depends on the null collector pointer alone.
    data.queue_length_counter = queue;
    scoped_override none(collector, static_cast<collector_data*>(nullptr));
    EXPECT_EQ(answer("system.cpu.util"), "!Collector is not started!");
}

}  // namespace
