#pragma once
// The stack of the calling thread, for bounding how deep the regular
// expression engine may recurse.

#include <cstddef>
#include <cstdint>

// The lowest address of the calling thread's stack (stacks grow down on
// every target); 0 when it cannot be told.
std::uintptr_t thread_stack_low_end();

// The lowest stack address the engine may reach when it starts from the
// caller: stack_bytes below the caller's frame, and never into the last
// part of the thread's stack, which the allocator and the system's guard
// pages still need once a step has passed its check.
std::uintptr_t regex_stack_floor(std::size_t stack_bytes);

inline std::uintptr_t frame_address()
{
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}
