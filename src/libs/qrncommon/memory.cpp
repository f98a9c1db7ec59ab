/*
 * Allocation wrappers that retry a failed request and, when every attempt fails, log a critical
 * message and end the process, so callers need no null check. They reach the C library, the log
 * and the exit through the memory_api table, whose entries can be replaced and put back with
 * reset_memory_api. operator new gets similar treatment from a handler that install_memory_guard
 * sets.
 */
#include "qrncommon/memory.h"

#include "qrnlog/log.h"

#include <cstring>
#include <new>

namespace {

[[noreturn]] void exit_process(int status)
{
    std::exit(status);
}

// Own wrappers: the C runtime's functions may be DLL imports, whose addresses
// are not constants, and the table must be ready before any static
// constructor allocates.
void* system_malloc(std::size_t size)
{
    return std::malloc(size);
}

void* system_calloc(std::size_t count, std::size_t size)
{
    return std::calloc(count, size);
}

void* system_realloc(void* ptr, std::size_t size)
{
    return std::realloc(ptr, size);
}

constexpr memory_api_table real_api = {system_malloc, system_calloc, system_realloc,
                                                qrn_log, exit_process};

// The attempt is a callable returning a block or null; the first block obtained ends the loop.
template <typename Attempt>
void* with_retries(Attempt attempt)
{
    for (int i = 0; i < QRN_MEMORY_ATTEMPTS; ++i) {
        if (void* block = attempt())
            return block;
    }
    return nullptr;
}

void* out_of_memory(const char* file, int line, const char* operation, std::size_t size)
{
    memory_api.log(LVL_CRITICAL, "[file:%s,line:%d] %s: out of memory. Requested %llu bytes.",
                        file, line, operation, static_cast<unsigned long long>(size));
    memory_api.exit(-1);
    // Reached only if the table's exit entry has been replaced by one that returns; callers then
    // get null.
    return nullptr;
}

// Only warns: the old block is not freed, and the allocation goes ahead.
void warn_if_allocated(const char* file, int line, const char* operation, const void* old)
{
    if (old != nullptr) {
        memory_api.log(LVL_CRITICAL,
                            "[file:%s,line:%d] %s: allocating already allocated memory. "
                            "Please report this to Quorin developers.",
                            file, line, operation);
    }
}

// operator new calls this after each failed attempt. It cannot tell one
// allocation from the next, so the failures are counted per thread.
void new_handler()
{
    thread_local int failures = 0;
    // Returning makes operator new try the allocation again.
    if (++failures < QRN_MEMORY_ATTEMPTS)
        return;
    // Matters only when a replaced exit entry returns: the next failure then starts a new count.
    failures = 0;
    memory_api.log(LVL_CRITICAL, "operator new: out of memory.");
    memory_api.exit(-1);
}

}  // namespace

constinit memory_api_table memory_api = real_api;

void reset_memory_api()
{
    memory_api = real_api;
}

void* qrn_malloc_impl(const char* file, int line, void* old, std::size_t size)
{
    warn_if_allocated(file, line, "qrn_malloc", old);
    // malloc(0) may return null, which would be taken for a failure, so at least one byte is
    // requested.
    size = size < 1 ? 1 : size;
    if (void* block = with_retries([&] { return memory_api.malloc(size); }))
        return block;
    return out_of_memory(file, line, "qrn_malloc", size);
}

void* qrn_calloc_impl(const char* file, int line, void* old, std::size_t count, std::size_t size)
{
    warn_if_allocated(file, line, "qrn_calloc", old);
    count = count < 1 ? 1 : count;
    size = size < 1 ? 1 : size;
    if (void* block = with_retries([&] { return memory_api.calloc(count, size); }))
        return block;
    return out_of_memory(file, line, "qrn_calloc", size);
}

void* qrn_realloc_impl(const char* file, int line, void* old, std::size_t size)
{
    size = size < 1 ? 1 : size;
    // A failed realloc leaves the old block valid, so the same pointer can be passed again. There
    // is no warning about old here, since a block to resize is expected.
    if (void* block = with_retries([&] { return memory_api.realloc(old, size); }))
        return block;
    return out_of_memory(file, line, "qrn_realloc", size);
}

char* qrn_strdup_impl(const char* file, int line, char* old, const char* text)
{
    // Copy before freeing, so that a text duplicated onto itself survives.
    char* copy = nullptr;
    if (text != nullptr) {
        std::size_t size = std::strlen(text) + 1;
        copy = static_cast<char*>(with_retries([&] { return memory_api.malloc(size); }));
        // This path leaves old allocated; it is released only once the copy exists.
        if (copy == nullptr)
            return static_cast<char*>(out_of_memory(file, line, "qrn_strdup", size));
        std::memcpy(copy, text, size);
    }
    // A null text skips the copy, so the call just releases old and returns null.
    qrn_free(old);
    return copy;
}

void install_memory_guard()
{
    // From here on a failing operator new goes through new_handler instead of throwing
    // std::bad_alloc at once.
    std::set_new_handler(new_handler);
}
