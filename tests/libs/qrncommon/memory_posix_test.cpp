/*
 * Makes malloc fail in a child process and checks that it ends with status 255, the low byte of
 * -1.
 */
#include "qrncommon/memory.h"

#include <gtest/gtest.h>

namespace {

void* no_memory(std::size_t)
{
    return nullptr;
}

}  // namespace

TEST(GuardedMemoryDeathTest, ExhaustionEndsTheProcessWithMinusOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            memory_api.malloc = no_memory;
            qrn_malloc(nullptr, 10);
        },
        ::testing::ExitedWithCode(255), "");
}
