// The GNU regex engine's allocator: every block carries its size in a small
// header, so the bytes the engine holds on a thread can be counted, and a
// compilation can be cut off at a limit.
#include "gnulib/regex_memory.h"

#include "regex_memory_limit.h"
#include "regex_stack.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>

namespace {

// Room for the size, keeping the block aligned for any type.
constexpr std::size_t HEADER = alignof(std::max_align_t) > sizeof(std::size_t)
                                   ? alignof(std::max_align_t)
                                   : sizeof(std::size_t);

// Bytes the engine holds on this thread; signed, since blocks allocated
// before a limit began may be freed while it lasts.
thread_local long long held = 0;
thread_local long long limit = 0;  // 0: no limit
thread_local bool limit_passed = false;
// Allocations the engine may still make under the limit. Stacked repetitions
// (a*+++++++, or ((a*)+)+ behind anchors) make the compiler's closure work
// grow exponentially while it holds little memory; it allocates at every
// step of that work, so counting the allocations bounds its time too.
thread_local long long allocations_left = 0;
// Blocks allocated while a limit lasts, so that a failed compilation can be
// cleaned up: the engine leaks some of its blocks when an allocation fails.
thread_local std::unordered_set<void*>* tracked = nullptr;
// The lowest stack address the compilation may reach (stacks grow down on
// every target); 0: no bound.
thread_local std::uintptr_t stack_floor = 0;

bool allowed(std::size_t old_size, std::size_t new_size)
{
    if (limit == 0)
        return true;
    if (--allocations_left < 0) {
        limit_passed = true;
        return false;
    }
    if (new_size <= old_size)
        return true;
    const std::size_t growth = new_size - old_size;
    if (growth > static_cast<std::size_t>(limit) ||
        held + static_cast<long long>(growth) > limit) {
        limit_passed = true;
        return false;
    }
    return true;
}

// Bytes to take from the system for a block of size bytes. A block of none
// still gets one after the header: the engine keeps empty node sets, and a
// pointer just past the end of its block would make the block look lost to
// a leak checker while the pattern is kept.
std::size_t raw_size(std::size_t size)
{
    return HEADER + (size != 0 ? size : 1);
}

std::size_t size_of(void* block)
{
    std::size_t size;
    std::memcpy(&size, static_cast<char*>(block) - HEADER, sizeof size);
    return size;
}

void* finish(void* raw, std::size_t size)
{
    if (raw == nullptr)
        return nullptr;
    std::memcpy(raw, &size, sizeof size);
    held += static_cast<long long>(size);
    void* block = static_cast<char*>(raw) + HEADER;
    if (tracked != nullptr)
        tracked->insert(block);
    return block;
}

}  // namespace

extern "C" void* qrn_regex_malloc(std::size_t size)
{
    if (size > SIZE_MAX - HEADER || !allowed(0, size))
        return nullptr;
    return finish(std::malloc(raw_size(size)), size);
}

extern "C" void* qrn_regex_calloc(std::size_t count, std::size_t size)
{
    if (size != 0 && count > (SIZE_MAX - HEADER) / size)
        return nullptr;
    void* block = qrn_regex_malloc(count * size);
    if (block != nullptr)
        std::memset(block, 0, count * size);
    return block;
}

extern "C" void* qrn_regex_realloc(void* block, std::size_t size)
{
    if (block == nullptr)
        return qrn_regex_malloc(size);
    const std::size_t old_size = size_of(block);
    if (size > SIZE_MAX - HEADER || !allowed(old_size, size))
        return nullptr;
    void* raw = std::realloc(static_cast<char*>(block) - HEADER, raw_size(size));
    if (raw == nullptr)
        return nullptr;
    held -= static_cast<long long>(old_size);
    if (tracked != nullptr)
        tracked->erase(block);
    return finish(raw, size);
}

extern "C" void qrn_regex_free(void* block)
{
    if (block == nullptr)
        return;
    held -= static_cast<long long>(size_of(block));
    if (tracked != nullptr)
        tracked->erase(block);
    std::free(static_cast<char*>(block) - HEADER);
}

extern "C" int qrn_regex_stack_exhausted(void)
{
    if (stack_floor == 0 || frame_address() >= stack_floor)
        return 0;
    limit_passed = true;
    return 1;
}

regex_memory_limit::regex_memory_limit(std::size_t bytes, long long allocations,
                                       std::size_t stack_bytes)
    : saved_held_(held),
      saved_limit_(limit),
      saved_passed_(limit_passed),
      saved_allocations_(allocations_left),
      saved_tracked_(tracked),
      saved_stack_floor_(stack_floor)
{
    stack_floor = regex_stack_floor(stack_bytes);
    allocations_left = allocations;
    tracked = &blocks_;
    held = 0;
    limit = static_cast<long long>(bytes);
    limit_passed = false;
}

regex_memory_limit::~regex_memory_limit()
{
    // What the compilation kept stays counted against the thread as before.
    tracked = saved_tracked_;
    held += saved_held_;
    limit = saved_limit_;
    limit_passed = saved_passed_;
    allocations_left = saved_allocations_;
    stack_floor = saved_stack_floor_;
}

long long regex_bytes_held()
{
    return held;
}

bool regex_memory_limit::passed() const
{
    return limit_passed;
}

void regex_memory_limit::free_leftovers()
{
    tracked = nullptr;
    for (void* block : blocks_)
        qrn_regex_free(block);
    blocks_.clear();
    tracked = &blocks_;
}
