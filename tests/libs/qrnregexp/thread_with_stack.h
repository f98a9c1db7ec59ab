#pragma once
// A thread of the test's own, with a chosen stack size, to show how code
// that recurses behaves near the end of a thread's stack.

#include <cstddef>
#include <functional>

// Runs work on a new thread whose stack reserves stack_bytes, and waits for
// it to end.
void run_with_stack(std::size_t stack_bytes, const std::function<void()>& work);
