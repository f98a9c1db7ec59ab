// The block caches' threads in the native build: a thread_local owner.

#include "qrncomms/tls_memory.h"

namespace {

struct cache_owner {
    block_cache* cache = nullptr;
    ~cache_owner();
};

// Trivially destructible, so still readable after the owner is gone (a
// block freed later in the thread's end).
thread_local bool owner_gone = false;
thread_local cache_owner owner;

cache_owner::~cache_owner()
{
    owner_gone = true;
    release_block_cache(cache);
    cache = nullptr;
}

}  // namespace

block_cache* this_thread_block_cache(bool make)
{
    if (owner_gone)
        return nullptr;
    if (owner.cache == nullptr && make)
        owner.cache = new_block_cache();
    return owner.cache;
}
