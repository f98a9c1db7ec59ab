/*
 * Runs the performance-counter sampler against a scripted PDH and a clock the tests set by hand.
 * The fixture installs the fake, scripts one plain and one rate counter and starts the collector.
 * A test then adds counters, calls collect_perfstat once for each sampling cycle and reads back
 * statuses and averages. Retries of unsupported counters depend on the clock, so they happen only
 * when a test moves fake_now. The CPU collector tests at the end build on the same sampler and the
 * same fake.
 */
#include "qrnwin32/cpustat.h"
#include "qrnwin32/pdh_ops.h"
#include "qrnwin32/perfstat.h"

#include "support/api_override.h"
#include "support/fake_pdh_win.h"

#include "qrncommon/alias.h"
#include "qrncommon/common.h"
#include "qrncommon/wide.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using step = fake_pdh::step;

// Lives outside the fixture because perf_clock takes a plain function pointer, which cannot carry
// state. SetUp puts it back to 1000, so time moved on by one test does not reach the next.
std::time_t fake_now = 1000;
std::time_t fake_clock()
{
    return fake_now;
}

class Sampler : public testing::Test {
protected:
    void SetUp() override
    {
        fake_now = 1000;
        pdh.counters[L"\\A\\Instant"] = {{{5}, {7}, {9}}};
        // Each inner brace is the result of one collection cycle. The trailing true makes this a
        // rate, which needs two samples for a value, so the leading 1 does not show up in an
        // average.
        pdh.counters[L"\\A\\Rate"] = {{{1}, {2}, {4}}, true};
        ASSERT_EQ(init_perf_collector(0), SUCCEED);
    }
    void TearDown() override
    {
        // The fake is still installed here, because members are destroyed only after TearDown.
        // Some tests have already freed the collector themselves, so a second call must do no
        // harm.
        free_perf_collector();
        alias_free_all();
    }
    static int status(const perf_counter_entry* e) { return e->status; }

    // The order of these members matters: the installed guard refers to pdh, so pdh must be built
    // before it and destroyed after it.
    fake_pdh pdh;
    fake_pdh::installed fake{pdh};
    scoped_override<std::time_t (*)()> clock{perf_clock, fake_clock};
};

TEST_F(Sampler, InstantCounterIsActiveAfterOneCycleARateAfterTwo)
{
    perf_counter_entry* instant = add_perf_counter(nullptr, "\\A\\Instant", 10);
    perf_counter_entry* rate = add_perf_counter(nullptr, "\\A\\Rate", 10);
    ASSERT_NE(instant, nullptr);
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(status(instant), COUNTER_ADDED);
    collect_perfstat();
    EXPECT_EQ(status(instant), COUNTER_ACTIVE);
    EXPECT_EQ(status(rate), COUNTER_NEEDS_SECOND_SAMPLE);
    // One raw sample gives a rate nothing to compute from, so the average is 0 until the second
    // cycle.
    EXPECT_EQ(average_counter_value(rate, 0), 0);
    collect_perfstat();
    EXPECT_EQ(status(rate), COUNTER_ACTIVE);
    collect_perfstat();
    // An interval of 0 averages all the stored samples, (5 + 7 + 9) / 3 = 7, while an interval of
    // 1 takes just the newest, 9.
    EXPECT_DOUBLE_EQ(average_counter_value(instant, 0), 7);
    EXPECT_DOUBLE_EQ(average_counter_value(instant, 1), 9);
    EXPECT_DOUBLE_EQ(average_counter_value(rate, 0), 3);  // 2 and 4
    EXPECT_EQ(average_counter_value(instant, 11), 0);     // longer than its history
}

TEST_F(Sampler, StatusesMoveTheCounterAsTabled)
{
    struct state_case {
        const char* what;
        // What the second cycle delivers; the first delivers 1 in every case. A value of 3
        // therefore averages to (1 + 3) / 2 = 2, and an ignored step leaves the average at 1 and
        // the counter active.
        step second;
        int expected;
        double average;
    };
    const state_case cases[] = {
        {"value", step{3}, COUNTER_ACTIVE, 2},
        {"negative denominator: ignored", step::ignored(), COUNTER_ACTIVE, 1},
        {"negative value: ignored", step::calc(PDH_CALC_NEGATIVE_VALUE), COUNTER_ACTIVE, 1},
        {"bad calculation: deactivated", step::calc(PDH_CSTATUS_BAD_COUNTERNAME), COUNTER_UNSUPPORTED, 0},
        {"bad raw status: deactivated", step::raw(PDH_CSTATUS_NO_INSTANCE), COUNTER_UNSUPPORTED, 0},
        {"needs a second sample", step::calc(PDH_CSTATUS_INVALID_DATA), COUNTER_NEEDS_SECOND_SAMPLE, 0},
    };
    for (const state_case& c : cases) {
        // The index of the case makes the path unique. With a shared path, add_perf_counter would
        // find the entry of the previous case, already in its final state.
        const std::wstring path = L"\\Case\\" + std::to_wstring(&c - cases);
        pdh.counters[path] = {{{1}, c.second}};
        perf_counter_entry* e =
            add_perf_counter(nullptr, wstring_to_utf8(path).c_str(), 5);
        ASSERT_NE(e, nullptr) << c.what;
        collect_perfstat();
        collect_perfstat();
        EXPECT_EQ(status(e), c.expected) << c.what;
        EXPECT_DOUBLE_EQ(average_counter_value(e, 0), c.average) << c.what;
        // Deactivation empties the history, so old samples cannot mix with those taken after a
        // retry, but it keeps the PDH handle. A counter that could not be added at all has a null
        // handle instead.
        if (c.expected == COUNTER_UNSUPPORTED) {
            EXPECT_EQ(ring_count(e->ring), 0) << c.what;
            EXPECT_NE(e->handle, nullptr) << "the handle stays: " << c.what;
        }
    }
}

TEST_F(Sampler, FailingCollectionDeactivatesEveryCounterAndTheNextOneGoesOn)
{
    perf_counter_entry* e = add_perf_counter(nullptr, "\\A\\Instant", 10);
    collect_perfstat();
    ASSERT_EQ(status(e), COUNTER_ACTIVE);
    // Only the first PdhCollectQueryData call after this point fails; later ones go through to the
    // fake.
    fault_plan plan = fault_plan::transient(1, PDH_NO_DATA);
    fault_injection<&pdh_api, &pdh_api_table::PdhCollectQueryData> failing(plan);
    collect_perfstat();
    EXPECT_EQ(status(e), COUNTER_UNSUPPORTED);
    EXPECT_EQ(ring_count(e->ring), 0);
    collect_perfstat();  // unsupported counters wait for the retry
    EXPECT_EQ(status(e), COUNTER_UNSUPPORTED);
    fake_now += UNSUPPORTED_RETRY_PERIOD;
    collect_perfstat();
    EXPECT_EQ(status(e), COUNTER_ACTIVE);
    // The failed cycle, the one spent waiting and the retry each collect the query once, even
    // while its only counter is unsupported.
    EXPECT_EQ(plan.calls, 3u);
}

TEST_F(Sampler, MissingInstanceIsKeptAndPickedUpByTheRetry)
{
    // An instance that is absent now may appear later, so the caller still gets an entry,
    // unsupported and without a handle. A path that PDH rejects returns null instead.
    pdh.absent.insert(L"\\A(1)\\Instant");
    perf_counter_entry* e = add_perf_counter(nullptr, "\\A(1)\\Instant", 10);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(status(e), COUNTER_UNSUPPORTED);
    EXPECT_EQ(e->handle, nullptr);
    pdh.absent.clear();
    pdh.counters[L"\\A(1)\\Instant"] = {{{4}}};
    // One second short of the period nothing is retried. At the full period the same cycle adds
    // the counter and samples it, which is why a single call is enough to make it active.
    fake_now += UNSUPPORTED_RETRY_PERIOD - 1;
    collect_perfstat();
    EXPECT_EQ(status(e), COUNTER_UNSUPPORTED);
    fake_now += 1;
    collect_perfstat();
    EXPECT_EQ(status(e), COUNTER_ACTIVE);
    EXPECT_DOUBLE_EQ(average_counter_value(e, 0), 4);
}

TEST_F(Sampler, AddingFindsExistingEntriesByPathAndIntervalOrByName)
{
    perf_counter_entry* a = add_perf_counter(nullptr, "\\A\\Instant", 10);
    EXPECT_EQ(add_perf_counter(nullptr, "\\A\\Instant", 10), a);
    perf_counter_entry* b = add_perf_counter(nullptr, "\\A\\Instant", 20);
    EXPECT_NE(b, a);
    pdh.counters[L"\\a\\instant"] = {{{1}}};
    EXPECT_NE(add_perf_counter(nullptr, "\\a\\instant", 10), a);  // exact, case-sensitive
    perf_counter_entry* named = add_perf_counter("load", "\\A\\Rate", 30);
    ASSERT_NE(named, nullptr);
    EXPECT_NE(named, a);
    // A name matches whatever its path and interval.
    EXPECT_EQ(find_named_perf_counter("load"), named);
    // Naming a counter also registers an alias for it, which is why TearDown frees the aliases.
    EXPECT_STREQ(alias_lookup("load"), "__UserPerfCounter[load]");
    EXPECT_EQ(find_perf_counter("\\A\\Instant", 20), b);
    // Four entries reached PDH: two intervals of one path, the lower-case path and the named one.
    // The repeated add was answered from the list.
    EXPECT_EQ(pdh.added, 4);
}

TEST_F(Sampler, RefusedCounters)
{
    // Intervals from 1 to 900 are accepted; 0 and 901 lie just outside on either side.
    EXPECT_EQ(add_perf_counter(nullptr, "\\A\\Instant", 0), nullptr);
    EXPECT_EQ(add_perf_counter(nullptr, "\\A\\Instant", 901), nullptr);
    EXPECT_NE(add_perf_counter(nullptr, "\\A\\Instant", 900), nullptr);
    // A path PDH rejects gives nothing but stays in the list for the retry.
    EXPECT_EQ(add_perf_counter(nullptr, "\\No\\Such", 10), nullptr);
    ASSERT_NE(find_perf_counter("\\No\\Such", 10), nullptr);
    EXPECT_EQ(status(find_perf_counter("\\No\\Such", 10)), COUNTER_UNSUPPORTED);
    free_perf_collector();
    EXPECT_FALSE(sampler_started());
    EXPECT_EQ(add_perf_counter(nullptr, "\\A\\Instant", 10), nullptr);
}

TEST_F(Sampler, QueryThatCannotBeOpenedLeavesTheSamplerStopped)
{
    // SetUp has already opened a query, so the collector is stopped first to make the next init
    // open one again and meet the fault.
    free_perf_collector();
    fault_plan plan = fault_plan::transient(1, PDH_MEMORY_ALLOCATION_FAILURE);
    fault_injection<&pdh_api, &pdh_api_table::PdhOpenQueryW> failing(plan);
    EXPECT_EQ(init_perf_collector(0), FAIL);
    EXPECT_FALSE(sampler_started());
}

TEST_F(Sampler, FreeingRemovesCountersAndClosesTheQuery)
{
    add_perf_counter(nullptr, "\\A\\Instant", 10);
    add_perf_counter(nullptr, "\\A\\Rate", 10);
    ASSERT_EQ(pdh.open_queries, 1);
    free_perf_collector();
    // Both counters hang on one query, so there are two removals but a single close.
    EXPECT_EQ(pdh.removed, 2);
    EXPECT_EQ(pdh.open_queries, 0);
}

TEST_F(Sampler, CpuCollectorAddsTheTotalEveryProcessorAndTheQueue)
{
    pdh.names = {{238, L"Processor"}, {6, L"% Processor Time"}, {2, L"System"},
                 {44, L"Processor Queue Length"}};
    for (const wchar_t* instance : {L"_Total", L"0", L"1", L"2", L"3"})
        pdh.counters[L"\\Processor(" + std::wstring(instance) + L")\\% Processor Time"] = {{{1}}};
    pdh.counters[L"\\System\\Processor Queue Length"] = {{{2}}};
    collector_data data;
    data.cpu_count = 4;
    // One slot for the total and one for each processor, 4 + 1 = 5. Slot 0 holds _Total and slot i
    // holds processor i - 1.
    data.cpu_counters.assign(5, nullptr);
    ASSERT_EQ(init_cpu_collector(&data), SUCCEED);
    const char* expected[] = {"_Total", "0", "1", "2", "3"};
    for (int i = 0; i <= 4; ++i) {
        ASSERT_NE(data.cpu_counters[i], nullptr);
        EXPECT_EQ(data.cpu_counters[i]->counterpath,
                  std::string("\\Processor(") + expected[i] + ")\\% Processor Time");
        EXPECT_EQ(data.cpu_counters[i]->interval, MAX_AVERAGE_PERIOD);
    }
    ASSERT_NE(data.queue_length_counter.load(), nullptr);
    EXPECT_EQ(data.queue_length_counter.load()->counterpath, "\\System\\Processor Queue Length");
    free_cpu_collector(&data);
    EXPECT_EQ(data.queue_length_counter.load(), nullptr);
    EXPECT_EQ(data.cpu_counters[0], nullptr);
    // Five processor counters and the queue length. The pointers are cleared as well, so nothing
    // refers to a removed entry.
    EXPECT_EQ(pdh.removed, 6);
}

TEST_F(Sampler, CpuCollectorFailsWithoutItsCounters)
{
    // Without its counters the first processor path is rejected.
    collector_data data;
    data.cpu_count = 2;
    data.cpu_counters.assign(3, nullptr);
    EXPECT_EQ(init_cpu_collector(&data), FAIL);
    EXPECT_EQ(data.queue_length_counter.load(), nullptr);
    // Cleaning up after a failed start has to cope with slots that were left null.
    free_cpu_collector(&data);
}

}  // namespace
