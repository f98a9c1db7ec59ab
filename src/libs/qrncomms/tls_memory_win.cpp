// The block caches' threads on Windows: a fiber-local slot, whose callback
// gives a thread's cache back when the thread ends. (A C++ thread_local
// would cost a lock in the threads library on every access.)

#include "qrncomms/tls_memory.h"

#include <windows.h>

namespace {

void WINAPI release_at_thread_end(void* cache)
{
    release_block_cache(static_cast<block_cache*>(cache));
}

DWORD cache_slot()
{
    static const DWORD slot = FlsAlloc(release_at_thread_end);
    return slot;
}

}  // namespace

block_cache* this_thread_block_cache(bool make)
{
    const DWORD slot = cache_slot();
    if (slot == FLS_OUT_OF_INDEXES)
        return nullptr;
    auto* cache = static_cast<block_cache*>(FlsGetValue(slot));
    if (cache == nullptr && make) {
        cache = new_block_cache();
        if (cache != nullptr && !FlsSetValue(slot, cache)) {
            release_block_cache(cache);
            cache = nullptr;
        }
    }
    return cache;
}
