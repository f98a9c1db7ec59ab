/*
 * Tests the counter helpers against an in-memory PDH, so that names, samples and failures are
 * under the test's control. The helpers call PDH through the pdh_api table, which the fixture
 * redirects to the fake; a fault_injection then wraps one function of that table to count its
 * calls or make a chosen one fail. Tests fill the fake's names or counters first, call a helper,
 * and then look at the returned status and at the fake's tally of open queries and removed
 * counters.
 */
#include "qrnwin32/pdh_ops.h"
#include "qrnwin32/perfstat.h"

#include "support/api_override.h"
#include "support/fake_pdh_win.h"

#include "qrncommon/common.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using step = fake_pdh::step;

class PdhOps : public testing::Test {
protected:
    // Declared before `fake`, which is built from it and, since members are destroyed in reverse
    // order, goes away first.
    fake_pdh pdh;
    fake_pdh::installed fake{pdh};
};

// Names are cached per thread for the thread's life, so every test uses
// indexes of its own.
TEST_F(PdhOps, NamesAreLookedUpOnceAndFailuresNotCached)
{
    pdh.names = {{5001, L"Objekt"}};
    // A plan without a fault only counts; the calls still reach the fake.
    fault_plan counting;
    fault_injection<&pdh_api, &pdh_api_table::PdhLookupPerfNameByIndexW> counted(counting);
    EXPECT_STREQ(get_counter_name(5001), L"Objekt");
    EXPECT_STREQ(get_counter_name(5001), L"Objekt");
    EXPECT_EQ(counting.calls, 1u);
    // A failed lookup gives a placeholder name. It must not be cached, or a counter registered
    // later would keep the placeholder for the life of the thread.
    EXPECT_STREQ(get_counter_name(5002), L"UnknownPerformanceCounter");
    pdh.names[5002] = L"Later";
    EXPECT_STREQ(get_counter_name(5002), L"Later");
    // One lookup for 5001, then two for 5002: the failed one and the retry.
    EXPECT_EQ(counting.calls, 3u);
}

struct path_case {
    const char* path;
    int result;
    // Content of the buffer after the call. It equals the input when no part is numeric and also
    // when the check fails.
    const char* converted;
};

class CounterPath : public PdhOps, public testing::WithParamInterface<path_case> {};

TEST_P(CounterPath, NumericPartsBecomeNames)
{
    // 6999 is left out on purpose: the case using it expects the placeholder name and still
    // succeeds. The Cyrillic name checks that wide names are written back as UTF-8.
    pdh.names = {{6002, L"System"}, {6674, L"System Up Time"}, {6238, L"Процессор"}};
    const path_case& c = GetParam();
    char buffer[COUNTER_PATH_SIZE];
    // The check rewrites the path in place, so it gets a writable copy in a buffer of full size,
    // as the converted path can be longer than the input.
    std::strcpy(buffer, c.path);
    EXPECT_EQ(check_counter_path(buffer), c.result) << c.path;
    EXPECT_STREQ(buffer, c.converted) << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CounterPath,
    testing::Values(path_case{"\\6002\\6674", SUCCEED, "\\System\\System Up Time"},
                    path_case{"\\6002\\Processes", SUCCEED, "\\System\\Processes"},
                    path_case{"\\Memory\\6674", SUCCEED, "\\Memory\\System Up Time"},
                    path_case{"\\6238(_Total)\\6674", SUCCEED,
                              "\\Процессор(_Total)\\System Up Time"},
                    // Instances are left as they are, numeric or not.
                    path_case{"\\Names\\Only", SUCCEED, "\\Names\\Only"},
                    path_case{"\\Name(12)\\Only", SUCCEED, "\\Name(12)\\Only"},
                    path_case{"\\6999\\6674", SUCCEED,
                              "\\UnknownPerformanceCounter\\System Up Time"},
                    path_case{"no path", FAIL, "no path"}));

TEST_F(PdhOps, PathOfNamesIsNotRebuilt)
{
    // A path that already consists of names passes through untouched, shown by the count of zero
    // calls to the function that builds paths.
    fault_plan counting;
    fault_injection<&pdh_api, &pdh_api_table::PdhMakeCounterPathW> counted(counting);
    char buffer[COUNTER_PATH_SIZE] = "\\System\\Processes";
    EXPECT_EQ(check_counter_path(buffer), SUCCEED);
    EXPECT_EQ(counting.calls, 0u);
}

TEST_F(PdhOps, ParseAndMakeFailuresFailTheCheck)
{
    pdh.names = {{7001, L"X"}};
    // Each round fails a different parse call, the first and then the second, and neither failure
    // may be taken for success. The buffer is set up anew every time because the check may change
    // it.
    for (int call = 1; call <= 2; ++call) {
        fault_plan plan = fault_plan::transient(call, PDH_INVALID_PATH);
        fault_injection<&pdh_api, &pdh_api_table::PdhParseCounterPathW> failing(plan);
        char buffer[COUNTER_PATH_SIZE] = "\\7001\\Y";
        EXPECT_EQ(check_counter_path(buffer), FAIL) << "parse call " << call;
    }
    fault_plan plan = fault_plan::transient(1, PDH_INVALID_ARGUMENT);
    fault_injection<&pdh_api, &pdh_api_table::PdhMakeCounterPathW> failing(plan);
    char buffer[COUNTER_PATH_SIZE] = "\\7001\\Y";
    EXPECT_EQ(check_counter_path(buffer), FAIL);
}

TEST_F(PdhOps, ConvertedPathThatDoesNotFitIsRefused)
{
    pdh.names = {{7101, std::wstring(1000, L'й')}};  // 2000 bytes as UTF-8
    // The index stands in both parts, so the converted path would take 2 x 2000 bytes plus two
    // backslashes, 4002 bytes before the terminator.
    char buffer[COUNTER_PATH_SIZE] = "\\7101\\7101";
    EXPECT_EQ(check_counter_path(buffer), FAIL);
}

TEST_F(PdhOps, MeasuringTakesASecondSampleForARate)
{
    // The flag marks a counter that needs two samples. The expected 30 belongs to the second one,
    // so a helper that collected just once could not produce it.
    pdh.counters[L"\\A\\Rate"] = {{{10}, {30}}, true};
    pdh.counters[L"\\A\\Instant"] = {{{4}}};
    double value = 0;
    EXPECT_EQ(measure_counter_value("test", "\\A\\Instant", &value), ERROR_SUCCESS);
    EXPECT_DOUBLE_EQ(value, 4);
    EXPECT_EQ(measure_counter_value("test", "\\A\\Rate", &value), ERROR_SUCCESS);
    EXPECT_DOUBLE_EQ(value, 30);
    EXPECT_EQ(pdh.open_queries, 0);
    // One removal for each of the two measurements: the counter is taken out as well as the query
    // closed.
    EXPECT_EQ(pdh.removed, 2);
}

TEST_F(PdhOps, MeasuringReportsEveryFailingStepAndClosesItsQuery)
{
    pdh.counters[L"\\A\\Instant"] = {{{4}}};
    pdh.counters[L"\\A\\Bad"] = {{step::raw(PDH_CSTATUS_NO_INSTANCE)}};
    pdh.counters[L"\\A\\Calc"] = {{step::calc(PDH_CALC_NEGATIVE_VALUE)}};
    // A marker that no sample yields. It must survive all the failures below, since a failed
    // measurement leaves the output alone.
    double value = -1;
    // The failures come from different steps: adding an unknown counter, a bad status in the raw
    // sample, and a failed calculation. The two blocks after them fail the collecting and the
    // opening.
    EXPECT_EQ(measure_counter_value("test", "\\No\\Such", &value),
              static_cast<PDH_STATUS>(PDH_CSTATUS_NO_OBJECT));
    EXPECT_EQ(measure_counter_value("test", "\\A\\Bad", &value),
              static_cast<PDH_STATUS>(PDH_CSTATUS_NO_INSTANCE));
    EXPECT_EQ(measure_counter_value("test", "\\A\\Calc", &value),
              static_cast<PDH_STATUS>(PDH_CALC_NEGATIVE_VALUE));
    {
        // The block limits the fault to this one measurement; the function is restored at its end,
        // before the next fault is installed.
        fault_plan plan = fault_plan::transient(1, PDH_NO_DATA);
        fault_injection<&pdh_api, &pdh_api_table::PdhCollectQueryData> failing(plan);
        EXPECT_EQ(measure_counter_value("test", "\\A\\Instant", &value),
                  static_cast<PDH_STATUS>(PDH_NO_DATA));
    }
    {
        fault_plan plan = fault_plan::transient(1, PDH_MEMORY_ALLOCATION_FAILURE);
        fault_injection<&pdh_api, &pdh_api_table::PdhOpenQueryW> failing(plan);
        EXPECT_EQ(measure_counter_value("test", "\\A\\Instant", &value),
                  static_cast<PDH_STATUS>(PDH_MEMORY_ALLOCATION_FAILURE));
    }
    EXPECT_DOUBLE_EQ(value, -1);
    EXPECT_EQ(pdh.open_queries, 0);
}

TEST_F(PdhOps, AddingRemovesTheCounterWhenValidationFails)
{
    pdh.counters[L"\\A\\Instant"] = {{{4}}};
    PDH_HQUERY query = nullptr;
    ASSERT_EQ(open_pdh_query("test", &query), ERROR_SUCCESS);
    // Validation fails once the counter is already in the query, so the helper has to undo its own
    // step: one removal and a null handle.
    fault_plan plan = fault_plan::transient(1, PDH_CSTATUS_NO_COUNTER);
    fault_injection<&pdh_api, &pdh_api_table::PdhValidatePathW> failing(plan);
    PDH_HCOUNTER handle = nullptr;
    EXPECT_EQ(add_pdh_counter("test", nullptr, query, "\\A\\Instant", &handle),
              static_cast<PDH_STATUS>(PDH_CSTATUS_NO_COUNTER));
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(pdh.removed, 1);
    // The failed add leaves the query open; it belongs to whoever opened it, here the test.
    pdh_api.PdhCloseQuery(query);
}

}  // namespace
