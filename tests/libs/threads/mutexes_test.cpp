/*
 * Exercises the mutex wrapper through its lock and unlock macros: without a created mutex, under
 * contention and locked twice by one thread. Each created mutex has its own name, so the tests do
 * not share one.
 */
#include "threads/mutexes.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(mutexes, mutex_never_created_is_not_locked_and_destroys_fine)
{
    qrn_mutex mutex;
    QRN_MUTEX_LOCK(&mutex);
    QRN_MUTEX_UNLOCK(&mutex);
    EXPECT_EQ(mutex_destroy(&mutex), 1);
    EXPECT_EQ(mutex.handle, nullptr);
}

// A read-yield-write increment loses updates unless the lock serialises it.
TEST(mutexes, lock_serialises_threads)
{
    qrn_mutex mutex;
    ASSERT_EQ(mutex_create(&mutex, "QRN_TEST_MUTEX_COUNTER"), 1);
    long counter = 0;
    constexpr int threads_count = 4;
    constexpr int rounds = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < threads_count; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                QRN_MUTEX_LOCK(&mutex);
                // Without the lock, two threads could both read 5 here and both store 6, losing
                // one increment. With it the total is exactly 4 * 500 = 2000.
                const long seen = counter;
                std::this_thread::yield();
                counter = seen + 1;
                QRN_MUTEX_UNLOCK(&mutex);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, threads_count * rounds);
    EXPECT_EQ(mutex_destroy(&mutex), 1);
    EXPECT_EQ(mutex.handle, nullptr);
}

TEST(mutexes, owner_may_lock_again)
{
    qrn_mutex mutex;
    ASSERT_EQ(mutex_create(&mutex, "QRN_TEST_MUTEX_RECURSIVE"), 1);
    QRN_MUTEX_LOCK(&mutex);
    // A mutex that is not recursive would hang here. Each lock is matched by its own unlock.
    QRN_MUTEX_LOCK(&mutex);
    QRN_MUTEX_UNLOCK(&mutex);
    QRN_MUTEX_UNLOCK(&mutex);
    EXPECT_EQ(mutex_destroy(&mutex), 1);
}

}  // namespace
