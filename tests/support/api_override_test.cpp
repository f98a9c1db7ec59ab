/*
 * Checks that overrides undo themselves and that planned faults hit exactly the intended calls.
 * The plan is first tested alone, as a plain call counter, and then behind the malloc entry of
 * memory_api. The last test relies on that to show how often qrn_malloc() retries.
 */
#include "support/api_override.h"

#include "qrncommon/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

TEST(ScopedOverride, PutsTheSavedValueBackOnLeavingScope)
{
    static int setting = 7;
    static char name[8] = "agent";
    {
        scoped_override changed(setting, 1);
        // Saves the array without changing it; the later write to name[0] is what has to be
        // undone.
        scoped_override kept(name);
        EXPECT_EQ(setting, 1);
        EXPECT_EQ(changed.saved(), 7);
        name[0] = 'X';
    }
    EXPECT_EQ(setting, 7);
    EXPECT_STREQ(name, "agent");
}

TEST(FaultPlan, FailsTheNthCallOnceOrFromThenOn)
{
    // fail_on 2 with fail_count 2 fails calls 2 and 3 and lets call 4 pass, since 4 - 2 is no
    // longer below 2.
    struct {
        fault_plan plan;
        const char* expected;  // one letter per call: f fails, . passes
    } cases[] = {
        {fault_plan{}, "......"},
        {fault_plan::transient(1, 5), "f....."},
        {fault_plan::transient(3, 5), "..f..."},
        {fault_plan::persistent(3, 5), "..ffff"},
        {fault_plan{2, 2, 5}, ".ff..."},
    };
    for (auto& c : cases) {
        std::string seen;
        for (int i = 0; i < 6; ++i)
            seen += c.plan.next_call_fails() ? 'f' : '.';
        EXPECT_EQ(seen, c.expected);
        EXPECT_EQ(c.plan.calls, 6u);
        EXPECT_EQ(c.plan.failures, static_cast<unsigned>(std::count(seen.begin(), seen.end(), 'f')));
    }
}

TEST(FaultInjection, FailsTheEntryAndPassesTheOtherCallsThrough)
{
    fault_plan plan = fault_plan::transient(2, ENOMEM);
    {
        fault_injection<&memory_api, &memory_api_table::malloc> failing(plan);
        void* first = memory_api.malloc(4);
        errno = 0;
        void* second = memory_api.malloc(4);
        // Copied at once, because the third call could change errno.
        const int error = errno;
        void* third = memory_api.malloc(4);

        EXPECT_NE(first, nullptr);
        EXPECT_EQ(second, nullptr);
        EXPECT_EQ(error, ENOMEM);
        EXPECT_NE(third, nullptr);
        // The calls that passed reached the real malloc, so its plain counterpart releases the
        // blocks.
        std::free(first);
        std::free(third);
    }
    EXPECT_EQ(plan.calls, 3u);
    EXPECT_EQ(plan.failures, 1u);
    // The guarded allocation goes through the real table again.
    void* block = qrn_malloc(nullptr, 4);
    EXPECT_NE(block, nullptr);
    qrn_free(block);
}

TEST(FaultInjection, GuardedAllocationRetriesThroughAFailingEntry)
{
    // Calls 1 to 9 fail and the tenth succeeds, so qrn_malloc() must make ten attempts before it
    // returns a block.
    fault_plan plan = fault_plan{1, 9, ENOMEM};
    fault_injection<&memory_api, &memory_api_table::malloc> failing(plan);
    void* block = qrn_malloc(nullptr, 16);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(plan.calls, 10u);
    qrn_free(block);
}

}  // namespace
