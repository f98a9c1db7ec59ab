/*
 * Runs the UTF-8 helpers over tables of byte strings: length from the lead byte, character count,
 * bytes taken by the first n characters, and validity. Length and count go by the bit pattern of
 * single bytes and do not validate: 0xC0 has length 2, yet the text C0 80 is invalid.
 */
#include "qrncommon/utf8.h"

#include "qrncommon/common.h"

#include <gtest/gtest.h>

TEST(Utf8, CharLengthFromTheLeadByte)
{
    // Length 0 marks a byte that cannot start a character: the continuation bytes 80 to BF, and F8
    // upwards.
    const std::pair<unsigned, std::size_t> cases[] = {
        {0x00, 1}, {0x41, 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0}, {0xC0, 2}, {0xDF, 2},
        {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 0}, {0xFD, 0}, {0xFF, 0}};
    for (auto [byte, length] : cases)
        EXPECT_EQ(utf8_char_length(static_cast<unsigned char>(byte)), length) << byte;
}

TEST(Utf8, CountsEveryByteThatIsNotAContinuation)
{
    EXPECT_EQ(utf8_char_count(""), 0u);
    EXPECT_EQ(utf8_char_count("abc"), 3u);
    EXPECT_EQ(utf8_char_count("\xc3\xa9t\xc3\xa9"), 3u);          // été
    EXPECT_EQ(utf8_char_count("\xe2\x82\xac\xf0\x9f\x98\x80"), 2u);  // euro, emoji
    // Malformed text is still counted: stray continuation bytes add nothing, while a lone lead
    // byte adds one.
    EXPECT_EQ(utf8_char_count("\x80\x80"), 0u);
    EXPECT_EQ(utf8_char_count("\xc3"), 1u);
}

TEST(Utf8, PrefixBytesOfWholeCharacters)
{
    struct {
        const char* text;
        // The number of characters asked for. More than the text holds is allowed: 10 of "abc"
        // gives 3 bytes. Counting stops before the first broken character, even if fewer than n
        // were found.
        std::size_t n;
        std::size_t bytes;
    } const cases[] = {
        {"abc", 2, 2},
        {"abc", 10, 3},
        {"abc", 0, 0},
        {"\xc3\xa9t\xc3\xa9", 1, 2},
        {"\xc3\xa9t\xc3\xa9", 2, 3},
        {"\xc3\xa9t\xc3\xa9", 3, 5},
        {"a\xe2\x82", 3, 1},       // cut character at the end
        {"a\x80z", 3, 1},          // a continuation byte cannot start one
        {"a\xff", 2, 1},
        {"a\xc3z", 3, 1},          // lead byte without its continuation
        {"\xf0\x9f\x98\x80!", 2, 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8_prefix_bytes(c.text, c.n), c.bytes) << c.text << " n=" << c.n;
}

TEST(Utf8, Validity)
{
    // SUCCEED and FAIL without parentheses are the int results of the function under test, not the
    // gtest macros of the same names.
    const std::pair<const char*, int> cases[] = {
        {"", SUCCEED},
        {"plain ascii", SUCCEED},
        {"\xc3\xa9", SUCCEED},
        {"\xe2\x82\xac", SUCCEED},
        {"\xf0\x9f\x98\x80", SUCCEED},
        {"\xf4\x8f\xbf\xbf", SUCCEED},      // U+10FFFF
        {"\xed\x9f\xbf", SUCCEED},          // U+D7FF, just below the surrogates
        {"\xee\x80\x80", SUCCEED},          // U+E000, just above
        {"\xc0\x80", FAIL},                 // overlong
        {"\xc1\xbf", FAIL},
        {"\xe0\x80\xaf", FAIL},             // overlong 3-byte
        {"\xf0\x80\x80\xaf", FAIL},         // overlong 4-byte
        {"\xed\xa0\x80", FAIL},             // surrogate D800
        {"\xed\xbf\xbf", FAIL},             // surrogate DFFF
        {"\xf4\x90\x80\x80", FAIL},         // past 10FFFF
        {"\xf8\x88\x80\x80\x80", FAIL},     // 5-byte form
        {"\xfc\x84\x80\x80\x80\x80", FAIL}, // 6-byte form
        {"\xfe", FAIL},
        {"\x80", FAIL},                     // stray continuation
        {"a\xbf", FAIL},
        {"\xc3", FAIL},                     // incomplete
        {"\xe2\x82", FAIL},
        {"\xe2\x82z", FAIL},
    };
    // PrintToString escapes bytes that do not print, so a failing case can be told from the log.
    for (auto [text, result] : cases)
        EXPECT_EQ(is_valid_utf8(text), result) << ::testing::PrintToString(std::string(text));
}
