/*
 * Turns a stack allowance into a lowest permitted address, raised when the thread's stack ends
 * sooner.
 */
#include "regex_stack.h"

#include <algorithm>

namespace {

constexpr std::uintptr_t STACK_MARGIN = 64 * 1024;

std::uintptr_t stack_far_end()
{
    thread_local const std::uintptr_t low = thread_stack_low_end();
    return low;
}

}  // namespace

std::uintptr_t regex_stack_floor(std::size_t stack_bytes)
{
    const std::uintptr_t here = frame_address();
    // Stops at 1, as the subtraction would otherwise wrap to a huge address.
    std::uintptr_t floor = here > stack_bytes ? here - stack_bytes : 1;
    const std::uintptr_t far_end = stack_far_end();
    if (far_end != 0)
        floor = std::max(floor, far_end + STACK_MARGIN);
    return floor;
}
