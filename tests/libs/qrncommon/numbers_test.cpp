/*
 * Checks the number parsers and the text checks that go with them. Each table lists a text, the
 * expected result and, where one is produced, the value, which is compared only on success. Much
 * of it concerns the edges: empty text, signs, spaces and values just past 64 bits.
 */
#include "qrncommon/numbers.h"

#include "qrncommon/common.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

// Only digits are accepted, and both limits are inclusive. 18446744073709551616 is 2^64 and must
// fail instead of wrapping to 0. The 27 digits that end in 1 pass, so the value is limited and not
// the number of digits.
TEST(ParseUintRange, DigitsWithinLimits)
{
    struct {
        const char* text;
        std::size_t n;
        std::uint64_t minimum, maximum;
        int result;
        std::uint64_t value;
    } const cases[] = {
        {"0", 1, 0, 10, SUCCEED, 0},
        {"10051", 5, 0, 65535, SUCCEED, 10051},
        {"65536", 5, 0, 65535, FAIL, 0},
        {"5", 1, 6, 9, FAIL, 0},
        {"123abc", 3, 0, 1000, SUCCEED, 123},  // only n characters are read
        {"12", 10, 0, 1000, SUCCEED, 12},      // the text may end first
        {"", 1, 0, 10, FAIL, 0},
        {"1", 0, 0, 10, FAIL, 0},
        {" 1", 2, 0, 10, FAIL, 0},
        {"+1", 2, 0, 10, FAIL, 0},
        {"-1", 2, 0, 10, FAIL, 0},
        {"1 ", 2, 0, 10, FAIL, 0},
        {"18446744073709551615", 20, 0, UINT64_MAX, SUCCEED, UINT64_MAX},
        {"18446744073709551616", 20, 0, UINT64_MAX, FAIL, 0},
        {"99999999999999999999", 20, 0, UINT64_MAX, FAIL, 0},
        {"000000000000000000000000001", 27, 0, UINT64_MAX, SUCCEED, 1},
    };
    for (const auto& c : cases) {
        std::uint64_t value = 0;
        EXPECT_EQ(parse_uint_range(c.text, c.n, &value, sizeof(value), c.minimum, c.maximum),
                  c.result)
            << c.text;
        if (c.result == SUCCEED) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(ParseUintRange, StoresTheLowBytesLittleEndian)
{
    unsigned char bytes[8];
    std::memset(bytes, 0xAA, sizeof(bytes));
    // 258 is 0x0102, so the low byte 0x02 comes first and 0x01 second. The 0xAA filling shows how
    // far the write went.
    ASSERT_EQ(parse_uint_range("258", 3, bytes, 2, 0, 65535), SUCCEED);
    EXPECT_EQ(bytes[0], 0x02);
    EXPECT_EQ(bytes[1], 0x01);
    EXPECT_EQ(bytes[2], 0xAA);  // nothing past the width

    EXPECT_EQ(parse_uint_range("7", 1, nullptr, 0, 0, 9), SUCCEED);  // check only
    // A width of 0 is accepted only together with a null target, and a width above 8 is refused.
    EXPECT_EQ(parse_uint_range("7", 1, bytes, 0, 0, 9), FAIL);
    EXPECT_EQ(parse_uint_range("7", 1, bytes, 9, 0, 9), FAIL);
}

// Each suffix in the list stands for one more factor of 1024, and only one may follow the digits.
// T is 2^40 and 16777216 is 2^24, so their product is 2^64 and fails; 16777215T is the largest
// number of T that fits.
TEST(ParseUint64Suffixed, SuffixesMultiply)
{
    struct {
        const char* text;
        int result;
        std::uint64_t value;
    } const cases[] = {
        {"1K", SUCCEED, 1024},
        {"3M", SUCCEED, 3 * UINT64_C(1048576)},
        {"2G", SUCCEED, 2 * UINT64_C(1073741824)},
        {"1T", SUCCEED, UINT64_C(1099511627776)},
        {"512", SUCCEED, 512},
        {"0K", SUCCEED, 0},
        {"1k", FAIL, 0},
        {" 1K", FAIL, 0},
        {"-1K", FAIL, 0},
        {"1.5K", FAIL, 0},
        {"K", FAIL, 0},
        {"", FAIL, 0},
        {"1KK", FAIL, 0},
        {"1B", FAIL, 0},
        {"18446744073709551615", SUCCEED, UINT64_MAX},
        {"16777216T", FAIL, 0},  // 2^64: past 64 bits
        {"16777215T", SUCCEED, UINT64_C(16777215) * UINT64_C(1099511627776)},
    };
    for (const auto& c : cases) {
        std::uint64_t value = 0;
        EXPECT_EQ(parse_uint64_suffixed(c.text, "KMGT", &value), c.result) << c.text;
        if (c.result == SUCCEED) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    std::uint64_t value = 0;
    EXPECT_EQ(parse_uint64_suffixed("1K", "", &value), FAIL);  // no suffixes allowed
}

// Spaces around the number are allowed, but a tab isn't. A digit is needed on at least one side of
// the point, so "5." and "+.5" pass and "." fails. An exponent needs digits of its own and a
// number before it.
TEST(IsDoubleText, Forms)
{
    const std::pair<const char*, int> cases[] = {
        {"1", SUCCEED},     {"-1.5", SUCCEED},  {"+.5", SUCCEED},    {"5.", SUCCEED},
        {" 2.5e10 ", SUCCEED}, {"1E-3", SUCCEED}, {"1e+3", SUCCEED}, {"0.0", SUCCEED},
        {".", FAIL},        {"", FAIL},         {" ", FAIL},         {"e5", FAIL},
        {"1e", FAIL},       {"1e+", FAIL},      {"1.2.3", FAIL},     {"--1", FAIL},
        {"1 2", FAIL},      {"0x10", FAIL},     {"1\t", FAIL},       {"nan", FAIL},
        {"- 1", FAIL},      {"1e5.5", FAIL},
    };
    for (auto [text, result] : cases)
        EXPECT_EQ(is_double_text(text), result) << '"' << text << '"';
}

// Empty text fails, and signs are not accepted.
TEST(IsWideUint, DigitsOnly)
{
    EXPECT_EQ(is_wide_uint(L"0"), SUCCEED);
    EXPECT_EQ(is_wide_uint(L"1234567890"), SUCCEED);
    EXPECT_EQ(is_wide_uint(L""), FAIL);
    EXPECT_EQ(is_wide_uint(L"12a"), FAIL);
    EXPECT_EQ(is_wide_uint(L"-1"), FAIL);
    EXPECT_EQ(is_wide_uint(L"\x0661"), FAIL);  // a non-ASCII digit
}
