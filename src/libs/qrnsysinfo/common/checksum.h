#pragma once
// Streaming file digests: MD5 (RFC 1321) and the CRC of POSIX cksum.

#include <array>
#include <cstddef>
#include <cstdint>

class md5_digest {
public:
    md5_digest();
    void update(const unsigned char* data, std::size_t size);
    // The 16 digest bytes; the object is spent afterwards.
    std::array<unsigned char, 16> finish();

private:
    void block(const unsigned char* data);

    std::uint32_t state_[4];
    std::uint64_t length_ = 0;  // bytes fed so far
    unsigned char pending_[64];
    std::size_t pending_size_ = 0;
};

// 32 lower-case hexadecimal digits.
void md5_hex(const std::array<unsigned char, 16>& digest, char out[33]);

// The cksum CRC: polynomial 0x04C11DB7, most significant bit first, initial
// value 0; the file length goes through it at the end.
class cksum_crc {
public:
    void update(const unsigned char* data, std::size_t size);
    // Feeds the length (least significant octet first) and returns the
    // complemented CRC.
    std::uint32_t finish();

private:
    std::uint32_t crc_ = 0;
    std::uint64_t length_ = 0;
};
