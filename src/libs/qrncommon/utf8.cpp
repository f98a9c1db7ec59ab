/*
 * Counts, measures and validates UTF-8 text. Lead bytes give the expected length through
 * utf8_char_length, which the prefix and validity functions share. Only validation also decodes
 * the code point and checks its range; counting and prefix measuring look at byte patterns alone.
 */
#include "qrncommon/utf8.h"

#include "qrncommon/common.h"

#include <cstdint>

namespace {

bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Bytes of a well-formed character at text, or 0.
std::size_t valid_char_bytes(const unsigned char* text)
{
    // Indexed by length: a smaller code is an overlong form, such as C0 80 for 0.
    static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    std::size_t length = utf8_char_length(text[0]);
    if (length == 0)
        return 0;
    if (length == 1)
        return 1;
    // Drops the length bits of the lead byte. E2 82 AC starts as 2, then becomes 0x82 and 0x20AC.
    std::uint32_t code = text[0] & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(text[i]))
            return 0;  // also catches the terminator of a cut sequence
        code = (code << 6) | (text[i] & 0x3F);
    }
    // Surrogates and codes above 0x10FFFF fit the bit pattern but are not valid characters.
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

}  // namespace

std::size_t utf8_char_count(const char* text)
{
    std::size_t count = 0;
    for (; *text != '\0'; ++text) {
        // Counts the bytes that start a character, so malformed text is not reported.
        if (!is_continuation(static_cast<unsigned char>(*text)))
            ++count;
    }
    return count;
}

std::size_t utf8_char_length(unsigned char first_byte)
{
    if (first_byte < 0x80)
        return 1;
    if ((first_byte & 0xE0) == 0xC0)
        return 2;
    if ((first_byte & 0xF0) == 0xE0)
        return 3;
    if ((first_byte & 0xF8) == 0xF0)
        return 4;
    return 0;
}

std::size_t utf8_prefix_bytes(const char* text, std::size_t n)
{
    auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t total = 0;
    for (; n > 0 && bytes[total] != '\0'; --n) {
        std::size_t length = utf8_char_length(bytes[total]);
        if (length == 0)
            break;
        std::size_t i = 1;
        while (i < length && is_continuation(bytes[total + i]))
            ++i;
        // An incomplete character is left out whole, so the prefix does not end inside one.
        if (i < length)
            break;
        total += length;
    }
    return total;
}

int is_valid_utf8(const char* text)
{
    auto* bytes = reinterpret_cast<const unsigned char*>(text);
    while (*bytes != '\0') {
        std::size_t length = valid_char_bytes(bytes);
        if (length == 0)
            return FAIL;
        bytes += length;
    }
    return SUCCEED;
}
