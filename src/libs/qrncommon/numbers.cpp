/*
 * Checks number texts character by character and reports SUCCEED or FAIL, without using the locale
 * or errno. The suffixed parser strips its letter first and hands the remaining digits to the
 * range parser, then scales the result. The floating-point and wide checks judge the form alone
 * and yield no value.
 */
#include "qrncommon/numbers.h"

#include "qrncommon/common.h"

#include <cstring>
#include <limits>

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

std::size_t skip_digits(const char* text, std::size_t at)
{
    while (is_digit(text[at]))
        ++at;
    return at;
}

std::uint64_t suffix_factor(char suffix)
{
    switch (suffix) {
    case 'K': return UINT64_C(1024);
    case 'M': return UINT64_C(1048576);
    case 'G': return UINT64_C(1073741824);
    case 'T': return UINT64_C(1099511627776);
    // A letter the caller lists but this switch lacks leaves the number unscaled.
    default: return 1;
    }
}

}  // namespace

int parse_uint_range(const char* text, std::size_t n, void* out, std::size_t width,
                     std::uint64_t minimum, std::uint64_t maximum)
{
    if (n == 0 || *text == '\0' || width > sizeof(std::uint64_t) || (out != nullptr && width == 0))
        return FAIL;
    constexpr std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n && text[i] != '\0'; ++i) {
        if (!is_digit(text[i]))
            return FAIL;
        auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tests before multiplying, because unsigned arithmetic would wrap silently: after
        // 1844674407370955161 a digit 5 still fits, while 6 fails.
        if (value > (limit - digit) / 10)
            return FAIL;
        value = value * 10 + digit;
    }
    if (value < minimum || value > maximum)
        return FAIL;
    if (out != nullptr) {
        auto* bytes = static_cast<unsigned char*>(out);
        // Shifting makes the byte order independent of the host: 258 with width 2 is stored as 2,
        // 1. Higher bytes are dropped, so maximum has to keep the value within width.
        for (std::size_t i = 0; i < width; ++i)
            bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
    return SUCCEED;
}

int parse_uint64_suffixed(const char* text, const char* suffixes, std::uint64_t* out)
{
    std::size_t length = std::strlen(text);
    if (length == 0)
        return FAIL;
    std::uint64_t factor = 1;
    // A lone "K" leaves length 0, which parse_uint_range rejects.
    if (std::strchr(suffixes, text[length - 1]) != nullptr) {
        factor = suffix_factor(text[length - 1]);
        --length;
    }
    std::uint64_t value = 0;
    if (parse_uint_range(text, length, &value, sizeof(value), 0,
                         std::numeric_limits<std::uint64_t>::max()) != SUCCEED)
        return FAIL;
    // Dividing avoids the overflow being tested for: 16777215T passes, 16777216T would be exactly
    // 2^64 and fails.
    if (value > std::numeric_limits<std::uint64_t>::max() / factor)
        return FAIL;
    *out = value * factor;
    return SUCCEED;
}

int is_double_text(const char* text)
{
    std::size_t at = 0;
    while (text[at] == ' ')
        ++at;
    if (text[at] == '+' || text[at] == '-')
        ++at;
    std::size_t start = at;
    at = skip_digits(text, at);
    std::size_t digits = at - start;
    if (text[at] == '.') {
        start = ++at;
        at = skip_digits(text, at);
        digits += at - start;
    }
    // Counts both sides of the point together, so "5." and ".5" pass but "." fails.
    if (digits == 0)
        return FAIL;
    if (text[at] == 'e' || text[at] == 'E') {
        ++at;
        if (text[at] == '+' || text[at] == '-')
            ++at;
        start = at;
        at = skip_digits(text, at);
        if (at == start)
            return FAIL;
    }
    while (text[at] == ' ')
        ++at;
    return text[at] == '\0' ? SUCCEED : FAIL;
}

int is_wide_uint(const wchar_t* text)
{
    if (*text == L'\0')
        return FAIL;
    for (; *text != L'\0'; ++text) {
        if (*text < L'0' || *text > L'9')
            return FAIL;
    }
    return SUCCEED;
}
