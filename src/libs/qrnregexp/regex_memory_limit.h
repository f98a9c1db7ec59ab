#pragma once
// A memory limit for the GNU regex engine on the calling thread while the
// object lives: an allocation that would take the engine past it fails, and
// so does any allocation past a count, which bounds the work too. The
// engine's recursive steps also fail once they reach stack_bytes below the
// caller's frame, or come near the end of the thread's stack.

#include <cstddef>
#include <cstdint>

// A place in the list of the blocks allocated under a limit.
struct regex_block_links {
    regex_block_links* prev = nullptr;
    regex_block_links* next = nullptr;
};

// Bytes the engine holds on the calling thread; during a limit, only what it
// allocated since the limit began.
long long regex_bytes_held();

class regex_memory_limit {
public:
    regex_memory_limit(std::size_t bytes, long long allocations, std::size_t stack_bytes);
    ~regex_memory_limit();
    regex_memory_limit(const regex_memory_limit&) = delete;
    regex_memory_limit& operator=(const regex_memory_limit&) = delete;

    // Whether an allocation or a step was refused for the limits.
    bool passed() const;
    // Frees what the engine still holds from allocations made under the
    // limit: after a failed compilation, that is only what it leaked.
    void free_leftovers();

private:
    long long saved_held_;
    long long saved_limit_;
    bool saved_passed_;
    long long saved_allocations_;
    regex_block_links* saved_tracked_;
    std::uintptr_t saved_stack_floor_;
    regex_block_links blocks_;  // the list's own end
};
