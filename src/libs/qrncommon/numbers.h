#pragma once
// Strict parsers of unsigned and floating-point number texts.

#include <cstddef>
#include <cstdint>

// Reads at most n characters of text (it may end sooner): all must be decimal
// digits, at least one, with a value within [minimum, maximum] that fits in
// 64 bits. Stores its `width` low bytes (1 to 8) little-endian at out, unless
// out is none. SUCCEED or FAIL.
int parse_uint_range(const char* text, std::size_t n, void* out, std::size_t width,
                     std::uint64_t minimum, std::uint64_t maximum);
// A decimal number with an optional last letter from `suffixes` (K, M, G, T:
// powers of 1024). A product past 64 bits is FAIL.
int parse_uint64_suffixed(const char* text, const char* suffixes, std::uint64_t* out);
// [spaces][sign]digits[.digits][e[sign]digits][spaces], a digit on either
// side of the point. SUCCEED or FAIL.
int is_double_text(const char* text);
// SUCCEED for a non-empty text of decimal digits only.
int is_wide_uint(const wchar_t* text);
