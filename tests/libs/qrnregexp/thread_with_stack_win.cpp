/*
 * Starts a Win32 thread on the caller's callable and blocks until that thread has ended.
 */
#include "thread_with_stack.h"

#include "qrncommon/handles_win.h"

#include <windows.h>

#include <cstdlib>

namespace {

DWORD WINAPI run(void* work)
{
    (*static_cast<const std::function<void()>*>(work))();
    return 0;
}

}  // namespace

void run_with_stack(std::size_t stack_bytes, const std::function<void()>& work)
{
    // Without the flag, stack_bytes would set the initially committed size instead of the reserve
    // that bounds recursion.
    unique_handle thread(CreateThread(nullptr, stack_bytes, run,
                                      const_cast<std::function<void()>*>(&work),
                                      STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread)
        std::abort();
    WaitForSingleObject(thread.get(), INFINITE);
}
