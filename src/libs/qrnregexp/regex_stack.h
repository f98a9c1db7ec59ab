#pragma once
// The stack of the calling thread, for bounding how deep the regular
// expression compiler may recurse.

#include <cstdint>

// The lowest address of the calling thread's stack (stacks grow down on
// every target); 0 when it cannot be told.
std::uintptr_t thread_stack_low_end();
