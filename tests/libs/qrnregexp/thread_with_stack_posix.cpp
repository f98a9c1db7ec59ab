/*
 * Runs the caller's callable on a pthread created with the requested stack size, and joins that
 * thread before returning, so the callable can be passed by address alone.
 */
#include "thread_with_stack.h"

#include <pthread.h>

#include <cstdlib>

namespace {

void* run(void* work)
{
    (*static_cast<const std::function<void()>*>(work))();
    return nullptr;
}

}  // namespace

void run_with_stack(std::size_t stack_bytes, const std::function<void()>& work)
{
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, stack_bytes) != 0 ||
        pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)) != 0)
        std::abort();
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
}
