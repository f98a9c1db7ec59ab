/*
 * Call update any number of times, then finish once: its padding alters the state, which is not
 * reset.
 */
#pragma once
// MD5 message digest (RFC 1321).

#include <array>
#include <cstddef>
#include <cstdint>

using md5_bytes = std::array<unsigned char, 16>;

class md5_state {
public:
    md5_state();
    void update(const void* data, std::size_t size);
    md5_bytes finish();

private:
    void block(const unsigned char* p);
    std::uint32_t h_[4];
    unsigned char pending_[64];
    // Below 64 between calls, since update empties a full block.
    std::size_t pending_size_ = 0;
    std::uint64_t total_ = 0;
};

md5_bytes md5_of(const void* data, std::size_t size);
