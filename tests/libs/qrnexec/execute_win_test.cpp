#include "qrnexec/execute.h"

#include "qrncommon/common.h"
#include "qrncommon/memory.h"
#include "qrncommon/wide.h"

#include <gtest/gtest.h>

#include "support/temp_path.h"

#include <windows.h>

#include <tlhelp32.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/process_watch_win.h"

namespace {

// An empty output can mean no buffer or a command that printed nothing; output_freed tells the two
// apart.
struct run_outcome {
    int ret;
    std::string output;
    bool output_freed;
    std::string error;
};

run_outcome run(const std::string& command, int timeout_seconds = 10)
{
    char* output = nullptr;
    // Starts non-empty, so a check for an empty error proves that the call cleared it.
    char error[2048] = "stale";
    run_outcome outcome{};
    outcome.ret = qrn_execute_wait(command.c_str(), &output, error, sizeof(error), timeout_seconds);
    outcome.output_freed = output == nullptr;
    if (output != nullptr)
        outcome.output = output;
    outcome.error = error;
    // Also reached with a null pointer, after a time-out or too much output.
    qrn_free(output);
    return outcome;
}

// A file of `size` bytes without any line end, for `type` to print.
std::string make_file(const char* name, std::size_t size)
{
    const std::string path = unique_temp_name(name);
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path;
}

struct output_case {
    const char* command;
    const char* expected;
};

class ExecuteOutput : public ::testing::TestWithParam<output_case> {};

// The output comes back exactly as written: nothing is trimmed at this level.
TEST_P(ExecuteOutput, IsCapturedAsWritten)
{
    const output_case& c = GetParam();
    const run_outcome outcome = run(c.command);
    EXPECT_EQ(outcome.ret, SUCCEED);
    EXPECT_EQ(outcome.output, c.expected);
    EXPECT_EQ(outcome.error, "");
}

// Standard error lands in the same text as standard output, and echo keeps the blank that stands
// before a redirection. The set /p form prints a prompt without a line end. The last case shows
// that a non-zero exit code still counts as SUCCEED.
INSTANTIATE_TEST_SUITE_P(
    Commands, ExecuteOutput,
    ::testing::Values(output_case{"echo hello", "hello\r\n"},
                      output_case{"echo|set /p=no line end", "no line end"},
                      output_case{"echo  two blanks first", " two blanks first\r\n"},
                      output_case{"echo to stderr 1>&2", "to stderr \r\n"},
                      output_case{"echo out& echo err 1>&2", "out\r\nerr \r\n"},
                      output_case{"cmd /C \"echo nested\"", "nested\r\n"},
                      output_case{"exit 3", ""}));

TEST(ExecuteWait, FailingCommandReportsThroughItsOutput)
{
    // Only the command's name is looked for, since the wording around it depends on the system
    // language.
    const run_outcome outcome = run("qrn_no_such_command_here");
    EXPECT_EQ(outcome.ret, SUCCEED);
    EXPECT_NE(outcome.output.find("qrn_no_such_command_here"), std::string::npos)
        << outcome.output;
}

TEST(ExecuteWait, ReplacesTheCallersOldBuffer)
{
    // Unlike in run(), the pointer is not null on entry. Afterwards it must lead to the new text
    // alone, with nothing kept in front of it.
    char* output = qrn_strdup(nullptr, "left from an earlier run");
    char error[64];
    ASSERT_EQ(qrn_execute_wait("echo|set /p=new", &output, error, sizeof(error), 10), SUCCEED);
    EXPECT_STREQ(output, "new");
    qrn_free(output);
}

TEST(ExecuteWait, RunsWithoutAnOutputBuffer)
{
    char error[64] = "stale";
    EXPECT_EQ(qrn_execute_wait("echo ignored", nullptr, error, sizeof(error), 10), SUCCEED);
    EXPECT_STREQ(error, "");
}

struct limit_case {
    const char* file;
    std::size_t size;
    int expected;
};

class ExecuteLimit : public ::testing::TestWithParam<limit_case> {};

// The limit is 512 KB, 524288 bytes: 524287 still comes back whole, one more byte fails. The error
// text stays empty then, so only FAIL instead of TIMEOUT_ERROR tells this from a time-out.
TEST_P(ExecuteLimit, OutputBelowTheLimitIsWholeAndAtTheLimitFails)
{
    const limit_case& c = GetParam();
    const std::string path = make_file(c.file, c.size);
    const run_outcome outcome = run("type " + path);
    std::remove(path.c_str());

    EXPECT_EQ(outcome.ret, c.expected);
    EXPECT_EQ(outcome.error, "");
    if (c.expected == SUCCEED) {
        EXPECT_EQ(outcome.output.size(), c.size);
    } else {
        EXPECT_TRUE(outcome.output_freed);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ExecuteLimit,
                         ::testing::Values(limit_case{"qrnexec_small.txt", 5000, SUCCEED},
                                           limit_case{"qrnexec_below.txt", 524287, SUCCEED},
                                           limit_case{"qrnexec_at.txt", 524288, FAIL},
                                           limit_case{"qrnexec_above.txt", 700000, FAIL}));

TEST(ExecuteWait, DiscardedOutputIsNotLimited)
{
    // The same size fails in ExecuteLimit, where the output is kept.
    const std::string path = make_file("qrnexec_discarded.txt", 700000);
    char error[64];
    const int ret = qrn_execute_wait(("type " + path).c_str(), nullptr, error, sizeof(error), 10);
    std::remove(path.c_str());
    EXPECT_EQ(ret, SUCCEED);
}

TEST(ExecuteWait, TimeLimitEndsTheCommandAndEveryProcessItStarted)
{
    // Must exist before the command starts, because a process is found only while it is running.
    process_watch watch;
    // cmd -> cmd -> ping: three processes, each waiting on the next.
    const run_outcome outcome = run("cmd /C \"ping -n 30 127.0.0.1 >nul\"", 2);
    watch.stop();

    EXPECT_EQ(outcome.ret, TIMEOUT_ERROR);
    EXPECT_EQ(outcome.error, "timeout while executing a shell script");
    EXPECT_TRUE(outcome.output_freed);
    // Stops the test on a wrong count, as all_ended() is trivially true for an empty list.
    ASSERT_EQ(watch.seen(), 3u);
    // A surviving ping would have more than 20 s left, far beyond the 5 s that all_ended() waits.
    EXPECT_TRUE(watch.all_ended());
}

TEST(ExecuteWait, ChildHoldingTheOutputKeepsTheRunGoingUntilTheLimit)
{
    process_watch watch;
    // cmd ends at once, but the background ping inherited the output, so its end is not reached
    // before the 2 s are over.
    const run_outcome outcome = run("start /b ping -n 30 127.0.0.1", 2);
    watch.stop();

    EXPECT_EQ(outcome.ret, TIMEOUT_ERROR);
    EXPECT_EQ(outcome.error, "timeout while executing a shell script");
    EXPECT_TRUE(watch.all_ended());
}

TEST(ExecuteWait, SuccessfulRunStillEndsWhatTheCommandLeftBehind)
{
    process_watch watch;
    // The background ping holds no copy of the output; the second ping only
    // gives the watch time to see the first.
    const run_outcome outcome =
        run("start /b ping -n 30 127.0.0.1 >nul 2>nul& ping -n 2 127.0.0.1 >nul", 10);
    watch.stop();

    EXPECT_EQ(outcome.ret, SUCCEED);
    // A lower bound, because the watch samples the process list and may miss a short-lived
    // process.
    ASSERT_GE(watch.seen(), 2u);
    EXPECT_TRUE(watch.all_ended());
}

// The agent's sockets and files are inheritable; a command that kept copies
// would hold the agent's port or log file open after the agent closed them.
TEST(ExecuteWait, CommandInheritsOnlyItsOutputPipe)
{
    const std::wstring path = utf8_to_wstring(unique_temp_name("qrnexec_inherit.txt"));
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &inheritable, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);

    process_watch watch;
    std::atomic<bool> command_ended{false};
    std::thread command([&] {
        run("ping -n 5 127.0.0.1 >nul");
        command_ended = true;
    });
    // A process inherits what it is going to hold when it is created.
    const bool started = watch.wait_until_seen(1, 30000);
    CloseHandle(file);
    // Opened without sharing: fails while any process still holds a copy.
    HANDLE reopened = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = reopened == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (reopened != INVALID_HANDLE_VALUE)
        CloseHandle(reopened);
    // A command already over could not have shown a leak.
    const bool still_running = !command_ended;
    command.join();
    watch.stop();
    DeleteFileW(path.c_str());
    EXPECT_TRUE(started) << "the command never started";
    EXPECT_TRUE(still_running) << "the command ended before the file was reopened";
    EXPECT_EQ(error, 0u);
}

TEST(ExecuteWait, ErrorTextIsCutToTheBuffer)
{
    // Seven letters and the terminator fill the eight bytes exactly.
    char output_error[8];
    char* output = nullptr;
    EXPECT_EQ(qrn_execute_wait("ping -n 5 127.0.0.1 >nul", &output, output_error,
                               sizeof(output_error), 1),
              TIMEOUT_ERROR);
    EXPECT_STREQ(output_error, "timeout");
    EXPECT_EQ(output, nullptr);
}

TEST(ExecuteNowait, StartsTheCommandAndReturns)
{
    const std::string path = unique_temp_name("qrnexec_nowait.txt");
    std::remove(path.c_str());
    ASSERT_EQ(qrn_execute_nowait(("echo started> " + path).c_str()), SUCCEED);

    // The command runs on its own; give it up to 10 s to write the file.
    std::string content;
    for (int i = 0; i < 500 && content.empty(); ++i) {
        Sleep(20);
        std::ifstream file(path, std::ios::binary);
        std::getline(file, content);
    }
    std::remove(path.c_str());
    EXPECT_EQ(content, "started\r");
}

}  // namespace
