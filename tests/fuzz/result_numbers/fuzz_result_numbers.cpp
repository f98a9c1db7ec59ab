// How the agent turns text into numbers and back, against models built on
// strtoull:
//  - a command's output becomes a text value without its trailing blanks
//    and line ends, and its unsigned value follows the result rules
//    (surrounding blanks and quotes, a leading "+", a fraction of zeros;
//    nothing else but digits, within 64 bits), taken from the first line
//    once the single-line form exists;
//  - an unsigned value written as text reads back as itself, and a double
//    written as text reads back only when its six decimals are zeros, then
//    as the double rounded;
//  - the strict parsers of configuration and protocol numbers
//    (parse_uint_range, parse_uint64_suffixed) take exactly the digit texts
//    within their range and store what they read.
//
// Input: a flags byte, 8 bytes of an unsigned value, 8 bytes of a double,
// then the text.
#include "qrncommon/common.h"
#include "qrncommon/numbers.h"
#include "qrnsysinfo/common/run_items.h"
#include "qrnsysinfo/item.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool all_digits(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Digits only, then strtoull's own overflow check.
std::optional<std::uint64_t> digits_value(const std::string& text)
{
    if (!all_digits(text))
        return std::nullopt;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE)
        return std::nullopt;
    return value;
}

std::optional<std::uint64_t> model_result_uint(std::string text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '"'))
        text.pop_back();
    const std::size_t start = text.find_first_not_of(" \"+");
    text.erase(0, start == std::string::npos ? text.size() : start);
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (!text.empty() && text.back() == '.')
            text.pop_back();
    }
    return digits_value(text);
}

std::string decimal(std::uint64_t value)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%" PRIu64, value);
    return buf;
}

std::optional<std::uint64_t> result_uint(item_result& result)
{
    if (!get_result_as(result, RESULT_UINT64))
        return std::nullopt;
    return result.uint_value;
}

std::optional<std::uint64_t> uint_of_text(const std::string& text)
{
    item_result result;
    set_result_text(result, text);
    return result_uint(result);
}

void check_command_output(const std::string& output, bool single_line_first)
{
    std::string trimmed = output;
    trimmed.erase(trimmed.find_last_not_of(" \t\r\n") + 1);
    std::vector<char> buffer(output.begin(), output.end());
    buffer.push_back('\0');
    item_result result;
    const int code = command_output_to_result("fuzz", buffer.data(), result);
    check(code == (trimmed.empty() ? 1 : 0));
    if (code != 0) {
        check(result.kinds == 0);
        return;
    }
    check(result.kinds == RESULT_TEXT && result.text_value == trimmed);

    std::string source = trimmed;
    if (single_line_first) {
        check(get_result_as(result, RESULT_STRING));
        source = trimmed.substr(0, trimmed.find_first_of("\r\n"));
        check(result.string_value == source);
    }
    const std::optional<std::uint64_t> value = result_uint(result);
    check(value == model_result_uint(source));
    if (!value)
        return;
    // The value written back is its plain decimal form, which reads as itself.
    item_result written;
    set_result_uint64(written, *value);
    check(get_result_as(written, RESULT_TEXT) && written.text_value == decimal(*value));
    check(uint_of_text(written.text_value) == value);
}

void check_unsigned_round_trip(std::uint64_t value)
{
    item_result result;
    set_result_uint64(result, value);
    check(get_result_as(result, RESULT_STRING) && get_result_as(result, RESULT_TEXT));
    check(result.string_value == decimal(value) && result.text_value == result.string_value);
    check(uint_of_text(result.text_value) == value);
}

void check_double(double value)
{
    item_result result;
    set_result_double(result, value);
    const std::optional<std::uint64_t> truncated = result_uint(result);
    const bool in_range = value > -1.0 && value < 18446744073709551616.0;
    check(truncated.has_value() == in_range);
    if (in_range)
        check(*truncated == (value < 1.0 ? 0 : static_cast<std::uint64_t>(value)));

    item_result as_text;
    set_result_double(as_text, value);
    check(get_result_as(as_text, RESULT_TEXT));
    const std::optional<std::uint64_t> read_back = uint_of_text(as_text.text_value);
    check(read_back == model_result_uint(as_text.text_value));
    if (in_range && !std::signbit(value) && value == std::floor(value))
        check(read_back == truncated);
    if (read_back)
        check(std::fabs(static_cast<double>(*read_back) - value) <= 1e-6);
}

void check_parse_uint_range(const std::string& text, std::size_t n, std::size_t width,
                            std::uint64_t minimum, std::uint64_t maximum)
{
    const std::string read = text.substr(0, std::min(n, std::strlen(text.c_str())));
    std::optional<std::uint64_t> expected = digits_value(read);
    if (expected && (*expected < minimum || *expected > maximum))
        expected.reset();

    unsigned char out[8];
    std::memset(out, 0xa5, sizeof out);
    const bool parsed = parse_uint_range(text.c_str(), n, out, width, minimum, maximum) == SUCCEED;
    check(parsed == expected.has_value());
    for (std::size_t i = 0; i < sizeof out; ++i) {
        const unsigned char want = parsed && i < width ? static_cast<unsigned char>(*expected >> (8 * i)) : 0xa5;
        check(out[i] == want);
    }
}

void check_suffixed(const std::string& text)
{
    static const char suffixes[] = "KMGT";
    std::string digits = text.c_str();
    std::uint64_t factor = 1;
    if (!digits.empty() && std::strchr(suffixes, digits.back()) != nullptr) {
        factor = std::uint64_t{1} << (10 * (std::strchr(suffixes, digits.back()) - suffixes + 1));
        digits.pop_back();
    }
    std::optional<std::uint64_t> expected = digits_value(digits);
    std::uint64_t product = 0;
    if (expected && __builtin_mul_overflow(*expected, factor, &product))
        expected.reset();
    else if (expected)
        expected = product;

    std::uint64_t value = 0;
    const bool parsed = parse_uint64_suffixed(text.c_str(), suffixes, &value) == SUCCEED;
    check(parsed == expected.has_value());
    if (parsed)
        check(value == *expected);
}

template <typename T>
T load(const std::uint8_t* data)
{
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 17)
        return 0;
    const unsigned flags = data[0];
    const auto number = load<std::uint64_t>(data + 1);
    const auto real = load<double>(data + 9);
    const char* bytes = reinterpret_cast<const char*>(data) + 17;
    // The output buffer is a C string: a NUL ends it.
    const std::string text(bytes, strnlen(bytes, size - 17));

    check_command_output(text, (flags & 1) != 0);
    check_unsigned_round_trip(number);
    check_double(real);

    // Bounds from the unsigned value's bytes, the count and width from the flags.
    const std::uint64_t minimum = (flags & 2) ? number & 0xffff : 0;
    const std::uint64_t maximum = (flags & 4) ? number >> 16 : UINT64_MAX;
    check_parse_uint_range(text, (flags >> 3) % 24, 1 + (flags >> 5), minimum, maximum);
    check_parse_uint_range(text, text.size() + 1, 8, 0, UINT64_MAX);
    check_suffixed(text);
    return 0;
}
