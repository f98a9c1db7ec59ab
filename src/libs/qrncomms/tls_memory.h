#pragma once
// The TLS library's heap blocks, kept per thread for reuse. Its number code
// allocates and frees a block for nearly every operation; threads that share
// one process heap (under Wine, behind one lock) then spend most of a
// certificate handshake waiting on each other.
//
// A block may be freed by any thread: it goes to that thread's cache. A
// thread keeps at most TLS_CACHED_BYTES; larger blocks and the rest go back
// to the heap at once, and what a thread kept goes back when it ends.

#include <cstddef>

constexpr std::size_t TLS_CACHED_BLOCK_MAX = 1024;  // larger blocks are never kept
constexpr std::size_t TLS_CACHED_BYTES = 64 * 1024;  // per thread

// calloc and free for the library (mbedtls_platform_set_calloc_free): zeroed
// blocks, null when count * size overflows or the heap has none.
void* tls_block_calloc(std::size_t count, std::size_t size);
void tls_block_free(void* block);

// What the calling thread keeps for reuse, in bytes.
std::size_t tls_cached_bytes();

// Platform (tls_memory_win.cpp, tls_memory_posix.cpp): the calling thread's
// cache, made on first use when `make`; null when there is none. The platform
// hands each cache to release_block_cache() when its thread ends.
struct block_cache;
block_cache* this_thread_block_cache(bool make);
block_cache* new_block_cache();
void release_block_cache(block_cache* cache);
