/*
 * Checks the text helpers: byte search, growing buffers, bounded copies, trimming, list lookup,
 * case-insensitive search, range replacement and string lists. Most tests run a table of inputs
 * and exact results, and where a helper has both a char buffer and a std::string form, the same
 * row is put through both. The tests also pin down the memory rules: sizes after growth, arguments
 * that point into the text being replaced, and what is left untouched when nothing fits or a call
 * fails.
 */
#include "qrncommon/str.h"

#include "qrncommon/common.h"
#include "qrncommon/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The buffer, its allocated size and its text length, which the append functions update together
// through pointers. It starts as null with zeros, the state in which the first append has to
// create the buffer; the destructor frees it also when an ASSERT leaves the test early.
struct growing_text {
    char* text = nullptr;
    std::size_t size = 0;
    std::size_t length = 0;
    ~growing_text() { qrn_free(text); }
};

}  // namespace

TEST(FindLineByte, FirstCrOrLfAtEveryPlaceOfAWord)
{
    // Bytes one off CR and LF, and with the high bit, must not pass for them.
    for (const char filler : {'x', '\x0B', '\x0C', '\x8A', '\x8D', '\x00'}) {
        // Sizes up to 11 cover texts shorter than an eight-byte word, exactly one word, and a word
        // with a tail of one to three bytes.
        for (std::size_t size = 0; size <= 11; size++) {
            // With at equal to size no line end is placed, and the expected result is the size
            // itself.
            for (std::size_t at = 0; at <= size; at++) {
                for (const char end : {'\r', '\n'}) {
                    std::string text(size, filler);
                    if (at < size)
                        text[at] = end;
                    // The start runs up to and including the hit, so a search that begins on the
                    // line end must find it, and one that begins at the size must return the size.
                    for (std::size_t from = 0; from <= at && from <= size; from++)
                        EXPECT_EQ(find_line_byte(text.data(), from, size), at)
                            << int(filler) << " " << size << " " << at << " " << from;
                }
            }
        }
    }
    // Before `from` nothing counts.
    EXPECT_EQ(find_line_byte("\nabcdefg\r", 1, 9), 8u);
}

TEST(TextLength, FirstZeroByteAtEveryPlaceOfAWord)
{
    // Bytes of one bit, and 0x80 and 0xFF, must not pass for a zero byte.
    for (const char filler : {'x', '\x01', '\x80', '\xFF'}) {
        for (std::size_t size = 0; size <= 11; size++) {
            for (std::size_t at = 0; at <= size; at++) {
                std::string text(size, filler);
                // When at equals size the text has no zero byte within its bounds, and the length
                // is then the size.
                if (at < size)
                    text[at] = '\0';
                EXPECT_EQ(text_length(text.data(), size), at) << int(filler) << " " << size << " " << at;
            }
        }
    }
}

TEST(StrAppend, NoneBufferWithNothingToAddHoldsTheEmptyText)
{
    growing_text b;
    // Even with nothing to add, a buffer of n + 1 = 1 byte is made and terminated, so callers can
    // use the result as a C string.
    str_append_n(&b.text, &b.size, &b.length, "abc", 0);
    ASSERT_NE(b.text, nullptr);
    EXPECT_EQ(b.size, 1u);
    EXPECT_EQ(b.length, 0u);
    EXPECT_STREQ(b.text, "");
}

TEST(StrAppend, SizeDoublesUntilItExceedsTheNewLength)
{
    // The steps share one buffer, so each row builds on those before it. The size doubles while
    // length + n has not stayed below it, which keeps a byte for the terminator. In the "xyz" row
    // 8 + 10 = 18 passes 16, so the size becomes 32 although three characters are copied; in the
    // last row 11 + 21 = 32 reaches 32 and gives 64.
    struct {
        const char* text;
        std::size_t n;
        std::size_t size_after;
        const char* content_after;
    } const steps[] = {
        {"abc", 3, 4, "abc"},      // created with n + 1
        {"d", 1, 8, "abcd"},       // 3 + 1 reaches 4: doubled once
        {"efg", 3, 8, "abcdefg"},  // 4 + 3 < 8: no growth
        {"h", 1, 16, "abcdefgh"},  // 7 + 1 reaches 8
        {"xyz", 10, 32, "abcdefghxyz"},  // grows for n, copies up to the end
        {"123456789012345678901", 21, 64, "abcdefghxyz123456789012345678901"},
    };
    growing_text b;
    for (const auto& s : steps) {
        str_append_n(&b.text, &b.size, &b.length, s.text, s.n);
        EXPECT_EQ(b.size, s.size_after) << s.text;
        EXPECT_STREQ(b.text, s.content_after);
        // The length moves on by what was copied, not by n: after the "xyz" row it is 11, not 18.
        EXPECT_EQ(b.length, std::strlen(s.content_after));
    }
}

TEST(StrAppend, WrappersAppendWholeTextsAndCharacters)
{
    growing_text b;
    str_append(&b.text, &b.size, &b.length, "key");
    str_append_char(&b.text, &b.size, &b.length, '[');
    // An empty text must leave the content and the length as they are, or the brackets would not
    // meet.
    str_append(&b.text, &b.size, &b.length, "");
    str_append_char(&b.text, &b.size, &b.length, ']');
    EXPECT_STREQ(b.text, "key[]");
    EXPECT_EQ(b.length, 5u);
}

TEST(StrAppend, FormatCreatesAndGrowsTheBuffer)
{
    growing_text b;
    str_append_format(&b.text, &b.size, &b.length, "%d-%s", 42, "x");
    EXPECT_STREQ(b.text, "42-x");
    EXPECT_EQ(b.size, 6u);  // formatted length + 2
    EXPECT_EQ(b.length, 4u);
    // 4 + 1 would fill the 2 bytes left exactly: the size doubles to 12.
    str_append_format(&b.text, &b.size, &b.length, "%c", 'y');
    EXPECT_STREQ(b.text, "42-xy");
    EXPECT_EQ(b.size, 12u);
    // The 5 characters held and 19 new ones make 24, which with the terminator no longer fits one
    // doubling of 12.
    str_append_format(&b.text, &b.size, &b.length, "%s", "a long tail of text");
    EXPECT_STREQ(b.text, "42-xya long tail of text");
    EXPECT_EQ(b.length, std::strlen(b.text));
    EXPECT_GT(b.size, b.length + 1);
}

TEST(FormatTo, TruncatesAndReportsTheBytesStored)
{
    // The size includes the terminator: 6 bytes hold "hello" and the result is 5. Unlike snprintf,
    // the count is what was stored, not the 6 characters the full text needs.
    struct {
        std::size_t size;
        const char* stored;
        std::size_t count;
    } const cases[] = {
        {1, "", 0}, {2, "h", 1}, {6, "hello", 5}, {7, "hello!", 6}, {64, "hello!", 6}};
    for (const auto& c : cases) {
        char buffer[64];
        // Filled with a visible character, so a missing terminator makes the comparison fail
        // instead of passing on a chance zero.
        std::memset(buffer, 'z', sizeof(buffer));
        EXPECT_EQ(format_to(buffer, c.size, "%s!", "hello"), c.count) << c.size;
        EXPECT_STREQ(buffer, c.stored);
    }
    char untouched = 'z';
    // With size 0 there is no room even for the terminator, so the byte must stay as it is.
    EXPECT_EQ(format_to(&untouched, 0, "%s", "abc"), 0u);
    EXPECT_EQ(untouched, 'z');
}

TEST(FormatNew, BuildsTextsLongerThanTheFirstAttempt)
{
    std::string big(5000, 'q');
    char* text = format_new(nullptr, "<%s>", big.c_str());
    EXPECT_EQ(std::string(text), "<" + big + ">");
    qrn_free(text);
}

TEST(FormatNew, OldTextMayBeAnArgument)
{
    char* text = qrn_strdup(nullptr, "abc");
    // The old text is both the one to replace and the source of two arguments, so it may be
    // released only after formatting is done. The returned pointer takes its place and is the one
    // to free.
    text = format_new(text, "%s-%s", text, text);
    EXPECT_STREQ(text, "abc-abc");
    qrn_free(text);
}

TEST(StrConcat, NoneTextsAndAdditions)
{
    char* text = str_concat_new(nullptr, "ab");
    EXPECT_STREQ(text, "ab");
    // Adding null hands back the same pointer, so there is still one text to free.
    char* same = str_concat_new(text, nullptr);
    EXPECT_EQ(same, text);
    text = str_concat_new(text, "cd");
    EXPECT_STREQ(text, "abcd");
    // The addition points into the text that is being extended, so growing the buffer must not
    // lose it: "abcd" with its own tail "cd" gives "abcdcd".
    text = str_concat_new(text, text + 2);  // a part of itself
    EXPECT_STREQ(text, "abcdcd");
    text = str_concat_format(text, "[%d]", 7);
    EXPECT_STREQ(text, "abcdcd[7]");
    qrn_free(text);
    EXPECT_EQ(str_concat_new(nullptr, nullptr), nullptr);
}

TEST(BoundedCopy, CopiesAndAppendsWithinTheSize)
{
    char buffer[8];
    // One of the 8 bytes goes to the terminator, so 7 characters are copied, and the result counts
    // those rather than the 10 of the source.
    EXPECT_EQ(copy_bounded(buffer, "abcdefghij", sizeof(buffer)), 7u);
    EXPECT_STREQ(buffer, "abcdefg");
    EXPECT_EQ(copy_bounded(buffer, "ab", sizeof(buffer)), 2u);
    EXPECT_STREQ(buffer, "ab");
    buffer[0] = 'z';
    EXPECT_EQ(copy_bounded(buffer, "ab", 0), 0u);
    EXPECT_EQ(buffer[0], 'z');

    copy_bounded(buffer, "ab", sizeof(buffer));
    append_bounded(buffer, "cd", sizeof(buffer));
    EXPECT_STREQ(buffer, "abcd");
    // Four characters are held and seven fit, so of "efghij" only "efg" is added.
    append_bounded(buffer, "efghij", sizeof(buffer));
    EXPECT_STREQ(buffer, "abcdefg");
    append_bounded(buffer, "x", sizeof(buffer));  // full: nothing more fits
    EXPECT_STREQ(buffer, "abcdefg");
    // The size given, 3, is below the 7 characters held; the text must be neither extended nor
    // cut.
    append_bounded(buffer, "x", 3);  // already longer than the size says
    EXPECT_STREQ(buffer, "abcdefg");
}

TEST(Trim, RightAndLeftOverCharacterSets)
{
    // The right and left columns each start from the original input, not from one another's
    // result, and the removed count belongs to the right trim. An empty set removes nothing.
    struct {
        const char* in;
        const char* set;
        const char* right;
        std::size_t removed;
        const char* left;
    } const cases[] = {
        {"value\r\n", "\r\n", "value", 2, "value\r\n"},
        {"  a b  ", " ", "  a b", 2, "a b  "},
        {"xxxx", "x", "", 4, ""},
        {"", " ", "", 0, ""},
        {"abc", "", "abc", 0, "abc"},
        {"\t x \t", " \t", "\t x", 2, "x \t"},
    };
    for (const auto& c : cases) {
        char buffer[32];
        std::strcpy(buffer, c.in);
        EXPECT_EQ(trim_right(buffer, c.set), c.removed) << c.in;
        EXPECT_STREQ(buffer, c.right);
        // The right trim changed the buffer in place, so the input is copied in again before the
        // left trim.
        std::strcpy(buffer, c.in);
        trim_left(buffer, c.set);
        EXPECT_STREQ(buffer, c.left);

        std::string s = c.in;
        EXPECT_EQ(trim_right(s, c.set), c.removed);
        EXPECT_EQ(s, c.right);
        s = c.in;
        trim_left(s, c.set);
        EXPECT_EQ(s, c.left);
    }
}

TEST(Trim, TrailingZerosOnlyAfterAPoint)
{
    // Zeros go first, then one point if it is now last: "10.000" becomes "10." and then "10",
    // while "1.." loses a single point. Without a point the zeros carry value, so "1000" stays.
    const std::pair<const char*, const char*> cases[] = {
        {"10.500", "10.5"}, {"10.000", "10"}, {"1000", "1000"}, {"0.0", "0"},
        {"1.", "1"},        {"1..", "1."},    {"2.05", "2.05"}, {"", ""}};
    for (auto [in, out] : cases) {
        char buffer[16];
        std::strcpy(buffer, in);
        remove_trailing_zeros(buffer);
        EXPECT_STREQ(buffer, out) << in;
        std::string s = in;
        remove_trailing_zeros(s);
        EXPECT_EQ(s, out) << in;
    }
}

TEST(Trim, ListSpacesAroundElements)
{
    // Spaces and tabs go only next to a separator or an end of the list; the one inside "b c"
    // stays. Empty elements are kept, so " , " becomes "," and the number of elements does not
    // change.
    const std::pair<const char*, const char*> cases[] = {
        {" a , b c ,d ", "a,b c,d"},
        {"\t127.0.0.1,\t ::1 ", "127.0.0.1,::1"},
        {"a,,b", "a,,b"},
        {" , ", ","},
        {"   ", ""},
        {"plain", "plain"},
    };
    for (auto [in, out] : cases) {
        char buffer[32];
        std::strcpy(buffer, in);
        trim_list_spaces(buffer, ',');
        EXPECT_STREQ(buffer, out) << in;
        std::string s = in;
        trim_list_spaces(s, ',');
        EXPECT_EQ(s, out);
    }
}

TEST(SmallText, UppercaseInPlace)
{
    char buffer[] = "Mixed-case_1 \xc3\xa9";
    uppercase(buffer);
    EXPECT_STREQ(buffer, "MIXED-CASE_1 \xc3\xa9");  // bytes above ASCII stay
    std::string s = "abc";
    uppercase(s);
    EXPECT_EQ(s, "ABC");
}

TEST(SmallText, ValueInListMatchesWholeElements)
{
    // An empty value matches only an empty element: it is found in "a,,d" and in the empty list,
    // which counts as one empty element, but not in "a,bc,d". Spaces belong to the element, so "a,
    // b" does not hold "b".
    struct {
        const char* list;
        const char* value;
        int result;
    } const cases[] = {
        {"a,bc,d", "bc", SUCCEED}, {"a,bc,d", "b", FAIL},  {"a,bc,d", "a", SUCCEED},
        {"a,bc,d", "d", SUCCEED},  {"a,bc,d", "", FAIL},   {"a,,d", "", SUCCEED},
        {"", "", SUCCEED},         {"abc", "abc", SUCCEED}, {"abc", "ab", FAIL},
        {"a, b", "b", FAIL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_in_list(c.list, c.value, ','), c.result) << c.list << " / " << c.value;
        EXPECT_EQ(value_in_list(std::string(c.list), std::string(c.value), ','), c.result);
    }
}

TEST(SmallText, CaseInsensitiveCompareAndFind)
{
    EXPECT_EQ(case_compare_n("HeLLo", "hello world", 5), 0);
    EXPECT_NE(case_compare_n("help", "hello", 4), 0);
    EXPECT_EQ(case_compare_n("abc", "xyz", 0), 0);
    // The end of the shorter text counts as smaller than any character, so the comparison stops
    // there.
    EXPECT_LT(case_compare_n("ab", "abc", 3), 0);

    // One column serves both forms: the pointer form returns null where the string_view form
    // returns npos. An empty needle is found at 0, even in an empty text. "AAB" in "aaab" fails at
    // 0 on its third letter and must be tried again from 1.
    struct {
        const char* haystack;
        const char* needle;
        long at;  // -1: not found
    } const cases[] = {
        {"Hello World", "WORLD", 6}, {"Hello", "", 0}, {"", "", 0}, {"", "a", -1},
        {"abc", "abcd", -1},         {"aaab", "AAB", 1}, {"xyz", "Y", 1},
    };
    for (const auto& c : cases) {
        const char* found = case_find(c.haystack, c.needle);
        if (c.at < 0) {
            EXPECT_EQ(found, nullptr) << c.haystack << " / " << c.needle;
            EXPECT_EQ(case_find(std::string_view(c.haystack), std::string_view(c.needle)),
                      std::string_view::npos);
        } else {
            EXPECT_EQ(found, c.haystack + c.at) << c.haystack << " / " << c.needle;
            EXPECT_EQ(case_find(std::string_view(c.haystack), std::string_view(c.needle)),
                      static_cast<std::size_t>(c.at));
        }
    }
}

TEST(SmallText, HexDigitsRoundTrip)
{
    for (int v = 0; v < 16; ++v) {
        char c = hex_digit_char(v);
        EXPECT_EQ(c, "0123456789abcdef"[v]);
        EXPECT_EQ(hex_char_value(c), v);
    }
    // The slash and the colon are the ASCII neighbours of 0 and 9, and g follows f, so these catch
    // range checks that are off by one. Upper-case digits are refused too.
    for (char c : {'g', 'A', 'F', ' ', '/', ':', '\0'})
        EXPECT_EQ(hex_char_value(c), -1) << c;
}

TEST(ReplaceRange, GrowsShrinksAndMovesTheEnd)
{
    // The end is the index of the last character replaced, not one past it: "$1" spans 4 to 5.
    // Afterwards it is start + length - 1, so "hello" gives 4 + 5 - 1 = 8, and an empty
    // replacement gives 3, one before the start.
    struct {
        const char* in;
        std::size_t start, end;
        const char* replacement;
        const char* out;
        std::size_t end_after;
    } const cases[] = {
        {"say $1 now", 4, 5, "hello", "say hello now", 8},
        {"say $1 now", 4, 5, "x", "say x now", 4},
        {"say $1 now", 4, 5, "", "say  now", 3},
        {"abc", 0, 2, "xyz", "xyz", 2},
        {"abc", 2, 2, "CDE", "abCDE", 4},
    };
    for (const auto& c : cases) {
        char* text = qrn_strdup(nullptr, c.in);
        std::size_t end = c.end;
        EXPECT_EQ(replace_range(&text, c.start, &end, c.replacement), SUCCEED);
        EXPECT_STREQ(text, c.out) << c.in << " <- " << c.replacement;
        EXPECT_EQ(end, c.end_after);
        qrn_free(text);
    }
    char* text = qrn_strdup(nullptr, "abc");
    // The last valid index in "abc" is 2; 3 is already the terminator.
    std::size_t end = 3;
    EXPECT_EQ(replace_range(&text, 1, &end, "x"), FAIL);  // past the text
    end = 0;
    EXPECT_EQ(replace_range(&text, 1, &end, "x"), FAIL);  // start after end
    // Both refused calls must have left the text as it was.
    EXPECT_STREQ(text, "abc");
    qrn_free(text);
}

TEST(StringList, AddsCopiesAndFreesEverything)
{
    char** list = nullptr;
    strlist_init(&list);
    ASSERT_NE(list, nullptr);
    // An empty list is an allocated array holding just the null that ends it, not a null pointer.
    EXPECT_EQ(list[0], nullptr);
    EXPECT_EQ(strlist_count(list), 0u);
    char source[] = "first";
    strlist_add(&list, source);
    strlist_add(&list, "second");
    source[0] = 'F';  // the list holds its own copy
    ASSERT_EQ(strlist_count(list), 2u);
    EXPECT_STREQ(list[0], "first");
    EXPECT_STREQ(list[1], "second");
    EXPECT_EQ(list[2], nullptr);
    strlist_free(&list);
    // Freeing also clears the caller's pointer, which is what lets the second call see that
    // nothing is left to free.
    EXPECT_EQ(list, nullptr);
    strlist_free(&list);  // freeing a cleared list is harmless
}
