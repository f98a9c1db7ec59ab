// Per-thread reuse of the TLS library's small blocks.

#include "qrncomms/tls_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t GRAIN = 16;
constexpr std::size_t CLASSES = TLS_CACHED_BLOCK_MAX / GRAIN;  // class c holds (c + 1) * GRAIN bytes
constexpr std::size_t UNCACHED = CLASSES;

// Before every block: its size class. Two words keep the block as aligned
// as the heap's own.
struct block_header {
    std::size_t size_class;
    std::size_t unused;
};

struct free_block {
    free_block* next;
};

std::size_t class_bytes(std::size_t size_class)
{
    return (size_class + 1) * GRAIN;
}

}  // namespace

struct block_cache {
    free_block* lists[CLASSES];
    std::size_t bytes;
};

block_cache* new_block_cache()
{
    return static_cast<block_cache*>(std::calloc(1, sizeof(block_cache)));
}

void release_block_cache(block_cache* cache)
{
    if (cache == nullptr)
        return;
    for (free_block* list : cache->lists) {
        while (list != nullptr) {
            free_block* next = list->next;
            std::free(reinterpret_cast<block_header*>(list) - 1);
            list = next;
        }
    }
    std::free(cache);
}

void* tls_block_calloc(std::size_t count, std::size_t size)
{
    if (size != 0 && count > (SIZE_MAX - sizeof(block_header) - GRAIN) / size)
        return nullptr;
    const std::size_t wanted = count * size;
    const std::size_t size_class = wanted == 0 ? 0 : (wanted - 1) / GRAIN;
    const bool cachable = size_class < CLASSES;
    if (block_cache* cache = cachable ? this_thread_block_cache(true) : nullptr) {
        if (free_block* reused = cache->lists[size_class]) {
            cache->lists[size_class] = reused->next;
            cache->bytes -= class_bytes(size_class);
            reused->next = nullptr;  // the rest was cleared when it was freed
            return reused;
        }
    }
    const std::size_t payload = cachable ? class_bytes(size_class) : wanted;
    auto* header = static_cast<block_header*>(std::calloc(1, sizeof(block_header) + payload));
    if (header == nullptr)
        return nullptr;
    header->size_class = cachable ? size_class : UNCACHED;
    return header + 1;
}

void tls_block_free(void* block)
{
    if (block == nullptr)
        return;
    auto* header = static_cast<block_header*>(block) - 1;
    const std::size_t size_class = header->size_class;
    block_cache* cache = size_class != UNCACHED ? this_thread_block_cache(true) : nullptr;
    if (cache == nullptr || cache->bytes + class_bytes(size_class) > TLS_CACHED_BYTES) {
        std::free(header);
        return;
    }
    // A kept block holds nothing of what it held.
    std::memset(block, 0, class_bytes(size_class));
    auto* freed = static_cast<free_block*>(block);
    freed->next = cache->lists[size_class];
    cache->lists[size_class] = freed;
    cache->bytes += class_bytes(size_class);
}

std::size_t tls_cached_bytes()
{
    const block_cache* cache = this_thread_block_cache(false);
    return cache != nullptr ? cache->bytes : 0;
}
