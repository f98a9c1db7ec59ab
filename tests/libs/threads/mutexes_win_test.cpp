/*
 * Checks what the mutex wrapper does with Windows kernel objects: sharing by name, abandoned
 * ownership, and failures of create, destroy, lock and unlock. Ownership is observed from a second
 * thread, since the owner can take its own mutex again. Failures of create and destroy are
 * returned and written to stderr, whereas a failed lock or unlock ends the process and so is
 * tested in a child process.
 */
#include "threads/mutexes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

namespace {

using ::testing::HasSubstr;

// Tries the mutex from another thread without waiting.
DWORD try_from_other_thread(HANDLE handle)
{
    DWORD result = WAIT_FAILED;
    std::thread other([&] {
        // A timeout of 0 makes this a probe. If it does get the mutex it must release it before
        // the thread ends, or the mutex would be left abandoned.
        result = WaitForSingleObject(handle, 0);
        if (result == WAIT_OBJECT_0)
            ReleaseMutex(handle);
    });
    other.join();
    return result;
}

TEST(named_mutex, same_name_is_one_kernel_object)
{
    qrn_mutex first;
    qrn_mutex second;
    ASSERT_EQ(mutex_create(&first, "QRN_TEST_MUTEX_SHARED"), 1);
    ASSERT_EQ(mutex_create(&second, "QRN_TEST_MUTEX_SHARED"), 1);

    QRN_MUTEX_LOCK(&first);
    EXPECT_EQ(try_from_other_thread(second.handle), static_cast<DWORD>(WAIT_TIMEOUT));
    QRN_MUTEX_UNLOCK(&first);
    EXPECT_EQ(try_from_other_thread(second.handle), static_cast<DWORD>(WAIT_OBJECT_0));

    EXPECT_EQ(mutex_destroy(&first), 1);
    EXPECT_EQ(mutex_destroy(&second), 1);
}

TEST(named_mutex, abandoned_mutex_is_still_taken)
{
    qrn_mutex mutex;
    ASSERT_EQ(mutex_create(&mutex, "QRN_TEST_MUTEX_ABANDONED"), 1);
    // The thread ends while it owns the mutex, which abandons it. The next wait returns
    // WAIT_ABANDONED, not WAIT_OBJECT_0, yet still grants ownership, so the lock must not treat
    // that result as a failure.
    std::thread owner([&] { WaitForSingleObject(mutex.handle, INFINITE); });
    owner.join();

    QRN_MUTEX_LOCK(&mutex);
    EXPECT_EQ(try_from_other_thread(mutex.handle), static_cast<DWORD>(WAIT_TIMEOUT));
    QRN_MUTEX_UNLOCK(&mutex);
    EXPECT_EQ(mutex_destroy(&mutex), 1);
}

// A name already taken by another kind of object cannot become a mutex.
TEST(named_mutex, create_failure_is_reported_and_returned)
{
    // Events and mutexes share one namespace of names. The event must stay open until mutex_create
    // has run, because closing its last handle frees the name.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, L"QRN_TEST_NOT_A_MUTEX");
    ASSERT_NE(event, nullptr);
    qrn_mutex mutex;
    ::testing::internal::CaptureStderr();
    const int created = mutex_create(&mutex, "QRN_TEST_NOT_A_MUTEX");
    const std::string err = ::testing::internal::GetCapturedStderr();
    CloseHandle(event);

    EXPECT_EQ(created, 0);
    EXPECT_EQ(mutex.handle, nullptr);
    EXPECT_THAT(err, HasSubstr("error on mutex creating: [0x"));
}

TEST(named_mutex, destroy_failure_keeps_the_handle)
{
    qrn_mutex mutex;
    // A value that is no open handle of this process, so closing it fails. The handle must survive
    // the failure unchanged.
    mutex.handle = reinterpret_cast<void*>(0x7ff0);
    ::testing::internal::CaptureStderr();
    const int destroyed = mutex_destroy(&mutex);
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(mutex.handle, reinterpret_cast<void*>(0x7ff0));
    EXPECT_THAT(err, HasSubstr("error on mutex destroying: [0x"));
}

class mutex_death_test : public ::testing::Test {
protected:
    // The threadsafe style runs the statement in a freshly started copy of the test program, so
    // the exit does not end the test run.
    mutex_death_test() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(mutex_death_test, failed_lock_ends_the_program)
{
    qrn_mutex mutex;
    mutex.handle = reinterpret_cast<void*>(0x7ff0);
    // The message must carry the file and line passed in by the caller, not those of the wrapper.
    EXPECT_EXIT(mutex_lock("caller.cpp", 12, &mutex), ::testing::ExitedWithCode(-1),
                "\\[file:'caller.cpp',line:12\\] lock failed: ");
}

TEST_F(mutex_death_test, unlock_without_ownership_ends_the_program)
{
    qrn_mutex mutex;
    ASSERT_EQ(mutex_create(&mutex, "QRN_TEST_MUTEX_NOT_OWNED"), 1);
    // The mutex exists but this thread has not locked it, and Windows lets only the owner release
    // a mutex.
    EXPECT_EXIT(mutex_unlock("caller.cpp", 34, &mutex), ::testing::ExitedWithCode(-1),
                "\\[file:'caller.cpp',line:34\\] unlock failed: ");
    mutex_destroy(&mutex);
}

}  // namespace
