// The TLS library's block caches: zeroed blocks whatever they held before,
// reuse within a size class only, the per-thread bound, and blocks freed by
// another thread. Each case runs in a thread of its own, so that it starts
// with an empty cache and its cache is given back when it ends (a cache an
// ended thread kept would show as a leak natively).

#include "qrncomms/tls_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

template <typename Body>
void in_new_thread(Body body)
{
    std::thread(body).join();
}

bool all_zero(const void* block, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

TEST(TlsBlocks, AreZeroedAndReusedWithinTheirSizeClassOnly)
{
    struct {
        std::size_t count, size;              // freed
        std::size_t kept;                     // bytes the thread keeps then
        std::size_t again_count, again_size;  // then asked for
        bool same_block;
    } cases[] = {
        {4, 8, 32, 32, 1, true},         // 32 bytes either way
        {1, 17, 32, 1, 32, true},        // both in the 17..32 class
        {1, 32, 32, 1, 33, false},       // the next class
        {1, 0, 16, 1, 16, true},         // an empty block takes the smallest class
        {1, 1024, 1024, 1, 1024, true},  // the largest kept
        {1, 1025, 0, 1, 1025, false},    // never kept
    };
    for (const auto& c : cases) {
        in_new_thread([&] {
            void* first = tls_block_calloc(c.count, c.size);
            ASSERT_NE(first, nullptr);
            const std::size_t size = c.count * c.size;
            ASSERT_TRUE(all_zero(first, size));
            std::memset(first, 0xA5, size);
            tls_block_free(first);
            EXPECT_EQ(tls_cached_bytes(), c.kept) << c.size;
            void* again = tls_block_calloc(c.again_count, c.again_size);
            ASSERT_NE(again, nullptr);
            if (c.kept > 0)
                EXPECT_EQ(again == first, c.same_block) << c.size << " then " << c.again_size;
            EXPECT_TRUE(all_zero(again, c.again_count * c.again_size)) << c.size;
            tls_block_free(again);
        });
    }
}

TEST(TlsBlocks, RefuseSizesThatOverflow)
{
    EXPECT_EQ(tls_block_calloc(SIZE_MAX / 2, 4), nullptr);
    EXPECT_EQ(tls_block_calloc(2, SIZE_MAX - 8), nullptr);
    tls_block_free(nullptr);
}

TEST(TlsBlocks, AThreadKeepsAtMostItsBoundAndNoLargeBlock)
{
    in_new_thread([] {
        std::vector<void*> blocks;
        for (std::size_t i = 0; i < 2 * TLS_CACHED_BYTES / 512; ++i)
            blocks.push_back(tls_block_calloc(1, 512));
        blocks.push_back(tls_block_calloc(1, TLS_CACHED_BLOCK_MAX + 1));
        for (void* block : blocks)
            tls_block_free(block);
        EXPECT_EQ(tls_cached_bytes(), TLS_CACHED_BYTES);
    });
}

TEST(TlsBlocks, FreedByAnotherThreadGoToItsCache)
{
    in_new_thread([] {
        void* block = tls_block_calloc(1, 100);
        ASSERT_NE(block, nullptr);
        std::memset(block, 0x5A, 100);
        in_new_thread([block] {
            tls_block_free(block);
            EXPECT_EQ(tls_cached_bytes(), 112u);
            void* again = tls_block_calloc(1, 100);
            EXPECT_EQ(again, block);
            EXPECT_TRUE(all_zero(again, 100));
            tls_block_free(again);
        });
        EXPECT_EQ(tls_cached_bytes(), 0u);
    });
}

}  // namespace
