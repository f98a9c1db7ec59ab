#pragma once
// Tests on four bytes at once, for searches that go a word at a time. Each
// is nonzero exactly when some byte of the word passes: it sets the high bit
// of every byte that passes, and perhaps of bytes above one that does.

#include <cstdint>
#include <cstring>

inline std::uint32_t load_word(const char* p)
{
    std::uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Bytes below n, for n at most 0x80.
inline std::uint32_t bytes_below(std::uint32_t word, unsigned char n)
{
    return (word - 0x01010101u * n) & ~word & 0x80808080u;
}

inline std::uint32_t zero_bytes(std::uint32_t word)
{
    return bytes_below(word, 1);
}

inline std::uint32_t bytes_equal(std::uint32_t word, unsigned char c)
{
    return zero_bytes(word ^ (0x01010101u * c));
}
