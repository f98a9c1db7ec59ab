/*
 * Checks the override tools against real Windows tables, whose entries use the WINAPI calling
 * convention. A fault injection is stacked on a fake entry to show that passing calls reach the
 * fake and that leaving the scope uncovers it again.
 */
#include "support/api_override.h"

#include "qrnlog/eventlog_win.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

// Returns a made-up handle that serves only for comparison; it must not be passed to a real event
// log call.
HANDLE WINAPI fake_register(LPCWSTR, LPCWSTR)
{
    return reinterpret_cast<HANDLE>(0x5150);
}

TEST(FaultInjectionWin, StdcallEntryFailsWithTheChosenLastError)
{
    scoped_override entry(eventlog_api.RegisterEventSourceW, fake_register);
    fault_plan plan = fault_plan::persistent(2, ERROR_ACCESS_DENIED);
    {
        fault_injection<&eventlog_api, &eventlog_api_table::RegisterEventSourceW> failing(plan);
        EXPECT_EQ(eventlog_api.RegisterEventSourceW(nullptr, L"a"), fake_register(nullptr, nullptr));
        // Cleared first, so the code read below can only come from the failing call.
        SetLastError(0);
        EXPECT_EQ(eventlog_api.RegisterEventSourceW(nullptr, L"a"), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(eventlog_api.RegisterEventSourceW(nullptr, L"a"), nullptr);
    }
    EXPECT_EQ(plan.calls, 3u);
    EXPECT_EQ(plan.failures, 2u);
    // Back to the fake that was in place before the injection.
    EXPECT_EQ(eventlog_api.RegisterEventSourceW, &fake_register);
}

// BOOL is an int, so the failing entry returns 0 and the status is visible only through
// GetLastError().
TEST(FaultInjectionWin, BoolEntryFailsAsFalse)
{
    fault_plan plan = fault_plan::transient(1, ERROR_INVALID_HANDLE);
    fault_injection<&eventlog_api, &eventlog_api_table::DeregisterEventSource> failing(plan);
    EXPECT_EQ(eventlog_api.DeregisterEventSource(nullptr), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(ScopedOverrideWin, WholeTableIsRestored)
{
    const auto real = eventlog_api.ReportEventW;
    {
        // A value-initialised table has null entries, so nothing may log through it inside this
        // scope.
        scoped_override table(eventlog_api, eventlog_api_table{});
        EXPECT_EQ(eventlog_api.ReportEventW, nullptr);
    }
    EXPECT_EQ(eventlog_api.ReportEventW, real);
}

}  // namespace
