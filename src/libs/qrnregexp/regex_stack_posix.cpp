/*
 * Asks pthreads for the calling thread's stack range, giving 0 on failure.
 */
#include "regex_stack.h"

#include <pthread.h>

std::uintptr_t thread_stack_low_end()
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return 0;
    void* low = nullptr;
    std::size_t size = 0;
    const int rc = pthread_attr_getstack(&attr, &low, &size);
    // Releases what pthread_getattr_np set up, whatever rc says.
    pthread_attr_destroy(&attr);
    return rc == 0 ? reinterpret_cast<std::uintptr_t>(low) : 0;
}
