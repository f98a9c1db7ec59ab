/*
 * Tests how an item_result converts between kinds of value. kinds is a set of bits, so one result
 * can hold several values at once. get_result_as adds the requested kind, built from a value
 * already there, and get_result_text gives a pointer to the text form, or null if there is none.
 * The source value stays in place after a conversion, so unset_result_kinds is what narrows a
 * result to the converted kind.
 */
#include "qrnsysinfo/item.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace {

// Takes the result by value, because the conversion adds a kind to the object it is given. nullopt
// stands for a refused conversion and so stays apart from a converted 0.
std::optional<std::uint64_t> as_uint(item_result result)
{
    if (!get_result_as(result, RESULT_UINT64))
        return std::nullopt;
    EXPECT_TRUE(result.kinds & RESULT_UINT64);
    return result.uint_value;
}

TEST(GetResultAs, TextToUnsigned)
{
    // Spaces and quotes around the number and a leading plus are ignored, but a newline is not. A
    // fraction passes only if it is empty or all zeros: "42." and "42.000" give 42, "42.5" gives
    // nothing. A digit has to come before the point. The largest accepted value is 2^64 - 1, and
    // one more is refused instead of wrapping to 0.
    struct {
        const char* text;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"42", 42},
        {" \"+42\" ", 42},
        {"42.000", 42},
        {"42.", 42},
        {"0.0", 0},
        {"42.5", std::nullopt},
        {"4200", 4200},
        {"-1", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {".0", std::nullopt},
        {"4 2", std::nullopt},
        {"42\n", std::nullopt},
        {"0x10", std::nullopt},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        // Every digit counts, not just the first 21 characters.
        {"0000000000000000000000012", 12},
        {"000000000000000000001abc", std::nullopt},
    };
    for (const auto& c : cases) {
        item_result string_result;
        set_result_string(string_result, c.text);
        EXPECT_EQ(as_uint(string_result), c.value) << '"' << c.text << '"';
        item_result text_result;
        set_result_text(text_result, c.text);
        EXPECT_EQ(as_uint(text_result), c.value) << '"' << c.text << '"';
    }
}

TEST(GetResultAs, DoubleToUnsignedTruncates)
{
    // The fraction is cut toward zero, so 3.99 gives 3 and -0.5 gives 0. For -1.0, 1e30 and NaN a
    // plain cast to an unsigned integer is undefined in C++, so they have to be refused
    // beforehand. The last value is 2^53, which a double holds exactly.
    struct {
        double value;
        std::optional<std::uint64_t> expected;
    } cases[] = {
        {3.99, 3},
        {0.0, 0},
        {-0.5, 0},
        {-1.0, std::nullopt},
        {1e30, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {9007199254740992.0, 9007199254740992ull},
    };
    for (const auto& c : cases) {
        item_result result;
        set_result_double(result, c.value);
        EXPECT_EQ(as_uint(result), c.expected) << c.value;
    }
}

TEST(GetResultAs, DoubleWinsOverStringForUnsigned)
{
    item_result result;
    set_result_double(result, 7.9);
    set_result_string(result, "100");
    // Both values could be converted; 7 shows that 7.9 was taken and truncated, not the 100.
    EXPECT_EQ(as_uint(result), 7u);
}

TEST(GetResultAs, StringAndTextForms)
{
    item_result from_text;
    // A string is a single line, so the text is cut at the first line break, with the carriage
    // return left out too.
    set_result_text(from_text, "first\r\nsecond");
    ASSERT_NE(get_result_text(from_text, RESULT_STRING), nullptr);
    EXPECT_EQ(from_text.string_value, "first");
    EXPECT_EQ(from_text.kinds, RESULT_TEXT | RESULT_STRING);

    item_result from_uint;
    set_result_uint64(from_uint, 18446744073709551615ull);
    EXPECT_EQ(*get_result_text(from_uint, RESULT_TEXT), "18446744073709551615");
    EXPECT_EQ(*get_result_text(from_uint, RESULT_STRING), "18446744073709551615");

    item_result from_double;
    set_result_double(from_double, 1.5);
    EXPECT_EQ(*get_result_text(from_double, RESULT_STRING), "1.500000");
    EXPECT_EQ(*get_result_text(from_double, RESULT_TEXT), "1.500000");

    item_result big;
    set_result_double(big, 1e300);
    // 1e300 has 301 digits before the point, and the point with six decimals adds 7.
    EXPECT_EQ(get_result_text(big, RESULT_TEXT)->size(), 301u + 7u);

    item_result from_string;
    set_result_string(from_string, "one");
    set_result_uint64(from_string, 5);
    EXPECT_EQ(*get_result_text(from_string, RESULT_TEXT), "one");  // string before unsigned
}

TEST(GetResultAs, NothingToConvert)
{
    item_result empty;
    EXPECT_FALSE(get_result_as(empty, RESULT_UINT64));
    EXPECT_FALSE(get_result_as(empty, RESULT_STRING));
    EXPECT_FALSE(get_result_as(empty, RESULT_TEXT));
    EXPECT_EQ(get_result_text(empty, RESULT_MESSAGE), nullptr);

    // A message can be read as itself but does not count as a value to convert from.
    item_result message_only;
    set_result_message(message_only, "why");
    EXPECT_FALSE(get_result_as(message_only, RESULT_TEXT));
    EXPECT_EQ(*get_result_text(message_only, RESULT_MESSAGE), "why");

    // A double is not built even from a number that is there.
    item_result number;
    set_result_uint64(number, 3);
    EXPECT_FALSE(get_result_as(number, RESULT_DOUBLE));
}

TEST(Result, UnsetAndFree)
{
    item_result result;
    set_result_double(result, 2.5);
    ASSERT_TRUE(get_result_as(result, RESULT_UINT64));
    // The mask names the kinds to drop, so the complement removes the others and keeps the 2 made
    // from 2.5.
    unset_result_kinds(result, ~RESULT_UINT64);
    EXPECT_EQ(result.kinds, RESULT_UINT64);
    EXPECT_EQ(result.uint_value, 2u);
    // Freeing resets the values as well as the kinds.
    result_free(result);
    EXPECT_EQ(result.kinds, 0u);
    EXPECT_EQ(result.uint_value, 0u);
    EXPECT_EQ(result.double_value, 0.0);
}

}  // namespace
