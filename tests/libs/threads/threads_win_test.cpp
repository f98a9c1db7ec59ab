/*
 * Starts threads through the wrapper and checks that thread_wait hands back the exit code, whether
 * the thread is still running or has already ended, and that a bad handle is reported.
 */
#include "threads/threads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

namespace {

using ::testing::HasSubstr;

unsigned long QRN_THREAD_CALL return_worker_number(void* args)
{
    return static_cast<unsigned long>(static_cast<thread_args*>(args)->worker_number);
}

TEST(threads, wait_returns_the_exit_code)
{
    for (int number : {0, 1, 7, 250}) {
        thread_args args{3, number, nullptr};
        // The thread reads args from this stack frame, which stays valid because the wait comes
        // before the end of the loop body.
        qrn_thread_handle thread = thread_start(return_worker_number, &args);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(thread_wait(thread), static_cast<unsigned long>(number));
    }
}

TEST(threads, wait_on_a_finished_thread_returns_at_once)
{
    thread_args args{1, 42, nullptr};
    qrn_thread_handle thread = thread_start(return_worker_number, &args);
    ASSERT_NE(thread, nullptr);
    // Waiting directly leaves the handle open, so thread_wait can still fetch the exit code.
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(thread_wait(thread), 42u);
}

TEST(threads, wait_on_a_bad_handle_reports_and_returns_0)
{
    ::testing::internal::CaptureStderr();
    const unsigned long code = thread_wait(reinterpret_cast<qrn_thread_handle>(0x7ff0));
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(code, 0u);
    // Code 6 is the Windows error for an invalid handle.
    EXPECT_THAT(err, HasSubstr("Error on thread waiting. [[0x00000006] "));
}

}  // namespace
