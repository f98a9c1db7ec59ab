#include "regex_stack.h"

#include <windows.h>

std::uintptr_t thread_stack_low_end()
{
    // A thread's stack is one reservation: its base is the stack's far end,
    // whatever size the thread was created with.
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(&info, &info, sizeof info) != sizeof info)
        return 0;
    return reinterpret_cast<std::uintptr_t>(info.AllocationBase);
}
