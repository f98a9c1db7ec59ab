#pragma once
// Byte-level UTF-8 operations (the wide-text conversions are in wide.h).

#include <cstddef>

// Number of characters: every byte that is not a continuation byte (80-BF).
std::size_t utf8_char_count(const char* text);
// 1 to 4 from the lead byte's pattern, 0 for a byte that cannot lead.
std::size_t utf8_char_length(unsigned char first_byte);
// Bytes taken by the first n whole characters, stopping early at the end of
// the text or at an invalid or cut character.
std::size_t utf8_prefix_bytes(const char* text, std::size_t n);
// SUCCEED for well-formed UTF-8 (no stray continuation, overlong form,
// surrogate or code point past 10FFFF), else FAIL.
int is_valid_utf8(const char* text);
