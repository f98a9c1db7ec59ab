/*
 * Holds an item's value in several forms at once, with a bit in kinds telling which fields are
 * filled, and converts between the forms on request. The setters fill one field and add its bit,
 * leaving the others alone. get_result_as answers at once when the wanted bit is set; otherwise it
 * derives the form from another one and stores it through a setter, so the source and the derived
 * form stay side by side until unset_result_kinds or result_free drops them.
 */
#include "qrnsysinfo/item.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

std::string format_uint64(std::uint64_t value)
{
    // The largest value, 18446744073709551615, has 20 digits, so it fits with its terminator.
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%" PRIu64, value);
    return buf;
}

// "%lf" of a large double runs to hundreds of digits.
std::string format_double(double value)
{
    // The first call only measures. For 1.5 it returns 8 ("1.500000"), the buffer gets 9 bytes for
    // the terminator snprintf writes, and the resize cuts that byte off again.
    const int length = std::snprintf(nullptr, 0, "%lf", value);
    if (length < 0)
        return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%lf", value);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// A numeric text as servers and commands write it: surrounding blanks and
// quotes, a leading "+", and a fraction of zeros are accepted.
std::optional<std::uint64_t> text_to_uint64(const std::string& source)
{
    std::string_view text(source);
    while (!text.empty() && (text.back() == ' ' || text.back() == '"'))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '"' || text.front() == '+'))
        text.remove_prefix(1);
    // Trailing zeros go only when there is a point, so "100" stays 100 while "12.00" becomes "12".
    // "12.50" becomes "12.5" and is refused by the digit loop at its point.
    if (text.find('.') != std::string_view::npos) {
        while (!text.empty() && text.back() == '0')
            text.remove_suffix(1);
        if (!text.empty() && text.back() == '.')
            text.remove_suffix(1);
    }
    if (text.empty())
        return std::nullopt;

    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Tested before multiplying, so value never wraps: after 1844674407370955161 a digit 5
        // still fits and gives the maximum, while a digit 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Truncation toward zero; a value outside the unsigned range has no
// unsigned form (the plain conversion would be undefined).
std::optional<std::uint64_t> double_to_uint64(double value)
{
    // The comparisons are negated so that NaN, which fails both, is refused too. The upper bound
    // is 2^64, which a double holds exactly; -0.5 passes and becomes 0.
    if (!(value > -1.0) || !(value < 18446744073709551616.0))
        return std::nullopt;
    return value < 1.0 ? 0 : static_cast<std::uint64_t>(value);
}

bool convert_to_uint64(item_result& result)
{
    // The first form present decides alone: a double out of range fails the conversion even if a
    // numeric string is also set.
    std::optional<std::uint64_t> value;
    if (result.kinds & RESULT_DOUBLE)
        value = double_to_uint64(result.double_value);
    else if (result.kinds & RESULT_STRING)
        value = text_to_uint64(result.string_value);
    else if (result.kinds & RESULT_TEXT)
        value = text_to_uint64(result.text_value);
    if (!value)
        return false;
    set_result_uint64(result, *value);
    return true;
}

bool convert_to_string(item_result& result)
{
    // Only the first line of a text becomes the string: "a\r\nb" gives "a". Without a line break
    // the search returns npos and substr takes everything.
    if (result.kinds & RESULT_TEXT) {
        const std::string& text = result.text_value;
        set_result_string(result, text.substr(0, text.find_first_of("\r\n")));
    } else if (result.kinds & RESULT_UINT64) {
        set_result_string(result, format_uint64(result.uint_value));
    } else if (result.kinds & RESULT_DOUBLE) {
        set_result_string(result, format_double(result.double_value));
    } else {
        return false;
    }
    return true;
}

bool convert_to_text(item_result& result)
{
    if (result.kinds & RESULT_STRING)
        set_result_text(result, result.string_value);
    else if (result.kinds & RESULT_UINT64)
        set_result_text(result, format_uint64(result.uint_value));
    else if (result.kinds & RESULT_DOUBLE)
        set_result_text(result, format_double(result.double_value));
    else
        return false;
    return true;
}

}  // namespace

void result_init(item_result& result)
{
    result_free(result);
}

void result_free(item_result& result)
{
    result = item_result{};
}

void set_result_uint64(item_result& result, std::uint64_t value)
{
    result.uint_value = value;
    result.kinds |= RESULT_UINT64;
}

void set_result_double(item_result& result, double value)
{
    result.double_value = value;
    result.kinds |= RESULT_DOUBLE;
}

void set_result_string(item_result& result, std::string value)
{
    result.string_value = std::move(value);
    result.kinds |= RESULT_STRING;
}

void set_result_text(item_result& result, std::string value)
{
    result.text_value = std::move(value);
    result.kinds |= RESULT_TEXT;
}

void set_result_message(item_result& result, std::string message)
{
    result.message = std::move(message);
    result.kinds |= RESULT_MESSAGE;
}

void unset_result_kinds(item_result& result, std::uint32_t kinds)
{
    // Swapping with an empty temporary releases the string's storage, which clear() would keep.
    if (kinds & RESULT_UINT64)
        result.uint_value = 0;
    if (kinds & RESULT_DOUBLE)
        result.double_value = 0;
    if (kinds & RESULT_STRING)
        std::string().swap(result.string_value);
    if (kinds & RESULT_TEXT)
        std::string().swap(result.text_value);
    if (kinds & RESULT_MESSAGE)
        std::string().swap(result.message);
    result.kinds &= ~kinds;
}

bool get_result_as(item_result& result, std::uint32_t kind)
{
    // Expects a single bit: with several, one match would be enough to return true, and without a
    // match the switch would find no case.
    if (result.kinds & kind)
        return true;
    switch (kind) {
    case RESULT_UINT64: return convert_to_uint64(result);
    case RESULT_STRING: return convert_to_string(result);
    case RESULT_TEXT: return convert_to_text(result);
    default: return false;  // doubles and messages are never made up
    }
}

// The pointer leads into the result itself, so it is good only until that field is set again,
// unset or freed.
const std::string* get_result_text(item_result& result, std::uint32_t kind)
{
    if (!get_result_as(result, kind))
        return nullptr;
    switch (kind) {
    case RESULT_STRING: return &result.string_value;
    case RESULT_TEXT: return &result.text_value;
    case RESULT_MESSAGE: return &result.message;
    default: return nullptr;
    }
}
