/*
 * Runs the qrn_ allocation functions on a scripted allocator, so that failures, log messages and
 * the exit can be checked without ending the test process. The GuardedMemory fixture puts the
 * fake_ functions into memory_api; they take their failures from the global fake and record there
 * what they were asked. fake_exit returns, unlike a real exit, so the function under test runs on
 * and the tests expect null from it.
 */
#include "qrncommon/memory.h"

#include "qrnlog/log.h"
#include "support/api_override.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Scripted system allocator: the next `failures` calls fail.
struct fake_system {
    int failures = 0;
    int calls = 0;
    std::size_t last_size = 0;
    std::size_t last_count = 0;
    std::vector<std::pair<int, std::string>> logs;
    int exit_status = 0;
    // Kept apart from exit_status, whose initial 0 could also be a real status.
    bool exited = false;
};
// Global because the fakes are plain functions with no object to reach it through.
fake_system fake;

// Counts each attempt, failed or not. With failures at 9, calls one to nine fail and the tenth
// succeeds.
bool fail_now()
{
    ++fake.calls;
    if (fake.failures > 0) {
        --fake.failures;
        return true;
    }
    return false;
}

void* fake_malloc(std::size_t size)
{
    fake.last_size = size;
    // A success hands out a real block, which is why the tests can release it with std::free.
    return fail_now() ? nullptr : std::malloc(size);
}

void* fake_calloc(std::size_t count, std::size_t size)
{
    fake.last_count = count;
    fake.last_size = size;
    return fail_now() ? nullptr : std::calloc(count, size);
}

void* fake_realloc(void* ptr, std::size_t size)
{
    fake.last_size = size;
    return fail_now() ? nullptr : std::realloc(ptr, size);
}

void fake_log(int level, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    // Formatted at once, since the arguments are gone after the return; the text is cut at 511
    // characters.
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    fake.logs.emplace_back(level, text);
}

void fake_exit(int status)
{
    fake.exited = true;
    fake.exit_status = status;
}

class GuardedMemory : public ::testing::Test {
protected:
    void SetUp() override { fake = fake_system{}; }

    // Lives as long as the fixture object, which googletest creates anew for each test.
    scoped_override<memory_api_table> api_{
        memory_api, {fake_malloc, fake_calloc, fake_realloc, fake_log, fake_exit}};
};

enum class op { malloc_, calloc_, realloc_, strdup_ };

// Lets one table drive all four functions. size is the element size for calloc, with the count
// fixed at 3, and the text length for strdup, which therefore asks for size + 1 bytes. The calls
// stand in this function, so the out of memory message names this source file.
void* run(op which, std::size_t size)
{
    switch (which) {
    case op::malloc_: return qrn_malloc(nullptr, size);
    case op::calloc_: return qrn_calloc(nullptr, 3, size);
    case op::realloc_: return qrn_realloc(nullptr, size);
    case op::strdup_: {
        std::string text(size, 'x');
        return qrn_strdup(nullptr, text.c_str());
    }
    }
    return nullptr;
}

}  // namespace

TEST_F(GuardedMemory, SucceedsOnTheTenthAttempt)
{
    for (op which : {op::malloc_, op::calloc_, op::realloc_, op::strdup_}) {
        // SetUp runs once per test, not once per round, so the counters are reset here.
        fake = fake_system{};
        fake.failures = 9;
        void* block = run(which, 8);
        EXPECT_NE(block, nullptr);
        EXPECT_EQ(fake.calls, 10);
        EXPECT_FALSE(fake.exited);
        EXPECT_TRUE(fake.logs.empty());
        std::free(block);
    }
}

TEST_F(GuardedMemory, TenFailuresLogTheCallerAndExitMinusOne)
{
    struct {
        op which;
        std::size_t size;
        const char* name;
        unsigned long long reported;
    } const cases[] = {
        {op::malloc_, 100, "qrn_malloc", 100},
        {op::malloc_, 0, "qrn_malloc", 1},
        {op::calloc_, 24, "qrn_calloc", 24},  // the element size, not the total
        {op::realloc_, 0, "qrn_realloc", 1},
        {op::strdup_, 5, "qrn_strdup", 6},  // length plus the terminator
    };
    for (const auto& c : cases) {
        fake = fake_system{};
        // Far more than ten, so the calls stop because the function gives up and not because the
        // script runs out.
        fake.failures = 1000;
        void* block = run(c.which, c.size);
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(fake.calls, 10) << c.name;
        EXPECT_TRUE(fake.exited);
        EXPECT_EQ(fake.exit_status, -1);
        ASSERT_EQ(fake.logs.size(), 1u) << c.name;
        EXPECT_EQ(fake.logs[0].first, LVL_CRITICAL);
        char expected[256];
        std::snprintf(expected, sizeof(expected), "%s: out of memory. Requested %llu bytes.",
                      c.name, c.reported);
        const std::string& text = fake.logs[0].second;
        // The line number is left open here, because it belongs to the call inside run; the next
        // test checks it exactly.
        EXPECT_EQ(text.rfind("[file:", 0), 0u) << text;
        EXPECT_NE(text.find("memory_test.cpp,line:"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("] ") + expected), std::string::npos) << text;
    }
}

TEST_F(GuardedMemory, MessageNamesTheExactFileAndLine)
{
    fake.failures = 1000;
    // The call has to stay on the very next line; anything put between the two makes the expected
    // number wrong.
    int line = __LINE__ + 1;
    void* block = qrn_malloc(nullptr, 7);
    EXPECT_EQ(block, nullptr);
    ASSERT_EQ(fake.logs.size(), 1u);
    char expected[512];
    std::snprintf(expected, sizeof(expected),
                  "[file:%s,line:%d] qrn_malloc: out of memory. Requested 7 bytes.", __FILE__, line);
    EXPECT_EQ(fake.logs[0].second, expected);
}

// malloc(0) may return null, which would look like a failure. The functions raise a zero size or
// count to 1 before the allocator sees it.
TEST_F(GuardedMemory, SmallSizesBecomeOneByte)
{
    void* a = qrn_malloc(nullptr, 0);
    EXPECT_EQ(fake.last_size, 1u);
    void* b = qrn_calloc(nullptr, 0, 0);
    EXPECT_EQ(fake.last_count, 1u);
    EXPECT_EQ(fake.last_size, 1u);
    void* c = qrn_realloc(nullptr, 0);
    EXPECT_EQ(fake.last_size, 1u);
    EXPECT_NE(c, nullptr);
    qrn_free(a);
    qrn_free(b);
    qrn_free(c);
    // qrn_free also sets the variable it is given to null.
    EXPECT_EQ(a, nullptr);
}

// The first argument is the variable's old value, and a non-null one means that a block is about
// to be lost. This is logged as critical, but the call neither frees the old block nor exits.
TEST_F(GuardedMemory, AllocatingOverALiveBlockIsReportedButStillAllocates)
{
    for (const char* name : {"qrn_malloc", "qrn_calloc"}) {
        fake.logs.clear();
        void* old = std::malloc(4);
        void* block = std::strcmp(name, "qrn_malloc") == 0 ? qrn_malloc(old, 4)
                                                            : qrn_calloc(old, 1, 4);
        EXPECT_NE(block, nullptr);
        EXPECT_NE(block, old);
        ASSERT_EQ(fake.logs.size(), 1u);
        EXPECT_EQ(fake.logs[0].first, LVL_CRITICAL);
        EXPECT_NE(fake.logs[0].second.find(std::string("] ") + name +
                                           ": allocating already allocated memory. Please "
                                           "report this to Quorin developers."),
                  std::string::npos)
            << fake.logs[0].second;
        EXPECT_FALSE(fake.exited);
        std::free(old);  // not freed by the allocation
        std::free(block);
    }
}

TEST_F(GuardedMemory, CallocZeroFills)
{
    auto* block = static_cast<unsigned char*>(qrn_calloc(nullptr, 16, 4));
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(block[i], 0) << i;
    qrn_free(block);
}

// The returned pointer has to replace the old one, which must not be used after the call. A null
// source gives null.
TEST_F(GuardedMemory, StrdupReplacesTheOldText)
{
    char* text = qrn_strdup(nullptr, "first");
    text = qrn_strdup(text, "second");
    EXPECT_STREQ(text, "second");
    text = qrn_strdup(text, text);  // the copy is taken before the old one goes
    EXPECT_STREQ(text, "second");
    text = qrn_strdup(text, nullptr);
    EXPECT_EQ(text, nullptr);
}

TEST_F(GuardedMemory, NewHandlerExitsAfterTenFailures)
{
    // Cleared first, so that a handler found afterwards must come from install_memory_guard.
    std::new_handler previous = std::set_new_handler(nullptr);
    install_memory_guard();
    std::new_handler guard = std::get_new_handler();
    ASSERT_NE(guard, nullptr);
    // operator new calls the handler after each failed attempt.
    for (int i = 1; i < 10; ++i) {
        guard();
        EXPECT_FALSE(fake.exited) << i;
    }
    // The tenth call is the one that logs and exits; the nine before it returned so that operator
    // new could try again.
    guard();
    EXPECT_TRUE(fake.exited);
    EXPECT_EQ(fake.exit_status, -1);
    ASSERT_EQ(fake.logs.size(), 1u);
    EXPECT_EQ(fake.logs[0].first, LVL_CRITICAL);
    // The handler belongs to the whole process, so later tests need the previous one back.
    std::set_new_handler(previous);
}
