// The GNU regex engine's allocator: every block carries its size in a small
// header, so the bytes the engine holds on a thread can be counted, and a
// compilation can be cut off at a limit; the header also links the blocks
// allocated under a limit, so that a refused compilation can free them.
#include "gnulib/regex_memory.h"

#include "regex_memory_limit.h"
#include "regex_stack.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// In front of every block: its place in the list of a limit's blocks (none
// outside a limit) and its size.
struct block_header {
    regex_block_links links;
    std::size_t size;
};

// Room for the header, keeping the block aligned for any type.
constexpr std::size_t ALIGNMENT = alignof(std::max_align_t);
constexpr std::size_t HEADER = (sizeof(block_header) + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT;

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
// A list through the blocks' headers, so that keeping it allocates nothing.
thread_local regex_block_links* tracked = nullptr;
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

block_header* header_of(void* block)
{
    return reinterpret_cast<block_header*>(static_cast<char*>(block) - HEADER);
}

void unlink(regex_block_links& links)
{
    if (links.prev == nullptr)
        return;
    links.prev->next = links.next;
    links.next->prev = links.prev;
    links.prev = links.next = nullptr;
}

// Into the list of the limit that lasts, if one does.
void link(block_header* header)
{
    header->links = {};
    if (tracked == nullptr)
        return;
    header->links.prev = tracked;
    header->links.next = tracked->next;
    tracked->next->prev = &header->links;
    tracked->next = &header->links;
}

void* finish(void* raw, std::size_t size)
{
    if (raw == nullptr)
        return nullptr;
    auto* header = static_cast<block_header*>(raw);
    header->size = size;
    link(header);
    held += static_cast<long long>(size);
    return static_cast<char*>(raw) + HEADER;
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
    block_header* header = header_of(block);
    const std::size_t old_size = header->size;
    if (size > SIZE_MAX - HEADER || !allowed(old_size, size))
        return nullptr;
    // Out of its list while it may move; the moved block joins the list of
    // the limit that lasts, as a new one would.
    const bool listed = header->links.prev != nullptr;
    unlink(header->links);
    void* raw = std::realloc(header, raw_size(size));
    if (raw == nullptr) {
        if (listed)
            link(header);
        return nullptr;
    }
    held -= static_cast<long long>(old_size);
    return finish(raw, size);
}

extern "C" void qrn_regex_free(void* block)
{
    if (block == nullptr)
        return;
    block_header* header = header_of(block);
    held -= static_cast<long long>(header->size);
    unlink(header->links);
    std::free(header);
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
    blocks_.prev = blocks_.next = &blocks_;
    tracked = &blocks_;
    held = 0;
    limit = static_cast<long long>(bytes);
    limit_passed = false;
}

regex_memory_limit::~regex_memory_limit()
{
    // What the compilation kept stays counted against the thread as before,
    // and leaves the list, which ends here.
    while (blocks_.next != &blocks_)
        unlink(*blocks_.next);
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
    while (blocks_.next != &blocks_)
        qrn_regex_free(reinterpret_cast<char*>(blocks_.next) + HEADER);
}
