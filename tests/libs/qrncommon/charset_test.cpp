/*
 * Checks the lookup of code page names, the conversion of encoded bytes to UTF-8 and the reading
 * of unit width and byte order from an encoding name. The tables pair an input with the exact
 * result, so a name the converter does not know shows up as unchanged output. The last test takes
 * its expected values from the plain conversion, so it proves only that text_encoding agrees with
 * it; the actual values rest on the table of the conversion test.
 */
#include "qrncommon/charset.h"

#include "qrncommon/common.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes ints so that bytes above 0x7F can be listed without a cast at each use. Appending one at a
// time keeps zero bytes, which a C string literal would end at.
std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

// The size goes along explicitly because UTF-16 and UTF-32 input is full of zero bytes.
std::string convert(const std::string& in, const char* encoding)
{
    return convert_to_utf8(in.data(), in.size(), encoding);
}

}  // namespace

TEST(CodepageLookup, NamesNumbersAndPrefixes)
{
    // The codepage column counts only where SUCCEED is expected; the 0 in a FAIL row is a filler.
    // A number has to be written as in its row: "01251" fails although its value is 1251.
    const struct {
        const char* name;
        int result;
        unsigned codepage;
    } cases[] = {
        {"", SUCCEED, 0},
        {"ANSI", SUCCEED, 0},
        {"0", SUCCEED, 0},
        {"WINDOWS-1251", SUCCEED, 1251},
        {"1251", SUCCEED, 1251},
        {"cp1251", SUCCEED, 1251},
        {"CP1251", SUCCEED, 1251},  // what the log items' upper-casing makes of cp1251
        {"EUC-JP", SUCCEED, 20932},       // the first of two rows wins
        {"ISO-2022-JP", SUCCEED, 50220},
        {"51932", SUCCEED, 51932},
        {"X_CHINESE-ETEN", SUCCEED, 20002},
        {"709", SUCCEED, 709},            // a row without a name
        {"UTF-16", SUCCEED, 1200},
        {"UTF-8", SUCCEED, 65001},
        {"IBM037", SUCCEED, 37},
        {"utf-8", FAIL, 0},               // names compare byte for byte
        {"1234", FAIL, 0},                // no such row
        {"cp", FAIL, 0},
        {"Cp1251", FAIL, 0},
        {"01251", FAIL, 0},
    };
    for (const auto& c : cases) {
        // No row expects this value, so a lookup that succeeds without storing a code page is
        // caught, even where the expected one is 0.
        unsigned codepage = 99999;
        EXPECT_EQ(codepage_lookup(c.name, &codepage), c.result) << c.name;
        if (c.result == SUCCEED) {
            EXPECT_EQ(codepage, c.codepage) << c.name;
        }
    }
}

TEST(ConvertToUtf8, EncodingsTable)
{
    const std::string a_cyrillic = bytes({0xD0, 0x90});
    const std::string ab = "AB";
    // The surrogate pair row: 3D D8 00 DE holds the units D83D and DE00, which join to U+1F600, in
    // UTF-8 F0 9F 98 80. In the row after it D83D is followed by 0041, so the lone half becomes
    // U+FFFD (EF BF BD) and the A is still converted.
    const struct {
        std::string in;
        const char* encoding;
        std::string out;
    } cases[] = {
        {bytes({0xC0}), "WINDOWS-1251", a_cyrillic},
        {bytes({0xC0}), "1251", a_cyrillic},
        {bytes({0xC0}), "cp1251", a_cyrillic},
        {bytes({0xC0}), "CP1251", a_cyrillic},
        {bytes({0xC0}), "utf-8", bytes({0xC0})},  // unknown: unchanged
        {bytes({0xC0}), "NO-SUCH", bytes({0xC0})},
        {bytes({0x41, 0x00, 0x42, 0x00, 0x43}), "UTF-16", ab},  // odd byte dropped
        {bytes({0x41, 0x00, 0x42, 0x00}), "UTF-16LE", ab},
        {bytes({0x41, 0x00, 0x42, 0x00}), "UNICODE", ab},
        {bytes({0x41, 0x00, 0x42, 0x00}), "utf16le", ab},  // the line-end names ignore case
        {bytes({0x41, 0x00, 0x42, 0x00}), "1200", ab},
        // The Unicode code pages by number convert as their names.
        {bytes({0x00, 0x41, 0x00, 0x42}), "1201", ab},
        {bytes({0x00, 0x41, 0x00, 0x42}), "CP1201", ab},
        {bytes({0x41, 0, 0, 0, 0x42, 0, 0, 0}), "12000", ab},
        {bytes({0, 0, 0, 0x41, 0, 0, 0, 0x42}), "12001", ab},
        {bytes({0, 0, 0, 0x41, 0, 0, 0, 0x42}), "cp12001", ab},
        {bytes({0x00, 0x41, 0x00, 0x42}), "UTF-16BE", ab},
        {bytes({0x00, 0x41, 0x00, 0x42}), "UNICODEBIG", ab},
        {bytes({0x00, 0x41, 0x00, 0x42}), "UNICODEFFFE", ab},
        {bytes({0x04, 0x10}), "UTF-16BE", a_cyrillic},
        {bytes({0x3D, 0xD8, 0x00, 0xDE}), "UTF-16LE", bytes({0xF0, 0x9F, 0x98, 0x80})},  // pair
        {bytes({0x3D, 0xD8, 0x41, 0x00}), "UTF-16LE", bytes({0xEF, 0xBF, 0xBD, 0x41})},  // lone
        {bytes({0x41, 0, 0, 0, 0x42, 0, 0, 0, 0x43}), "UTF-32", ab},
        {bytes({0x41, 0, 0, 0, 0x00, 0xF6, 0x01, 0}), "UTF-32LE", bytes({0x41, 0xF0, 0x9F, 0x98, 0x80})},
        {bytes({0, 0, 0, 0x41, 0, 0, 0, 0x42}), "UTF-32BE", ab},
        {bytes({0, 0x11, 0, 0}), "UTF32BE", bytes({0xEF, 0xBF, 0xBD})},  // past U+10FFFF
        {bytes({0xE2, 0x82, 0xAC}), "UTF-8", bytes({0xE2, 0x82, 0xAC})},
        {bytes({0x41, 0xFF, 0x42}), "UTF-8", bytes({0x41, 0xEF, 0xBF, 0xBD, 0x42})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(convert(c.in, c.encoding), c.out) << c.encoding;
}

TEST(ConvertToUtf8, AnEmptyEncodingCopiesEvenNulBytes)
{
    const std::string in = bytes({0x41, 0x00, 0x42});
    const std::string out = convert(in, "");
    // Compares all three bytes; the C string comparison after it stops at the zero byte and sees
    // just the A.
    EXPECT_EQ(out, in);
    EXPECT_STREQ(out.c_str(), "A");
}

// The line-end split of a name: by name in any letter case, and by the
// Unicode code pages' numbers.
TEST(EncodingUnits, NamesAndCodePageNumbers)
{
    // Names without a Unicode meaning, the empty one included, give width 1. Numbers match as
    // text: "12001" is four bytes big-endian, while "012001" falls back to width 1.
    const struct {
        const char* name;
        std::size_t width;
        bool big_endian;
    } cases[] = {
        {"", 1, false},        {"WINDOWS-1251", 1, false}, {"1251", 1, false},
        {"UTF-16", 2, false},  {"utf-16le", 2, false},     {"1200", 2, false},
        {"UnicodeBig", 2, true}, {"UNICODEFFFE", 2, true}, {"1201", 2, true},
        {"CP1201", 2, true},   {"UTF-32", 4, false},       {"12000", 4, false},
        {"utf32be", 4, true},  {"12001", 4, true},         {"012001", 1, false},
    };
    for (const auto& c : cases) {
        const encoding_units units = encoding_units_of(c.name);
        EXPECT_EQ(units.width, c.width) << c.name;
        EXPECT_EQ(units.big_endian, c.big_endian) << c.name;
    }
}

TEST(TextEncoding, ConvertsAsTheNameDoes)
{
    // The same four bytes mean something else under each kind of name: A and U+0410 as UTF-16BE,
    // but the single unit 0x00410410 as UTF-32BE, which lies past U+10FFFF.
    const std::string in = bytes({0x00, 0x41, 0x04, 0x10});
    for (const char* name : {"", "1201", "UTF-16BE", "UTF-32BE", "NO-SUCH", "WINDOWS-1251"}) {
        const text_encoding encoding(name);
        EXPECT_EQ(encoding.to_utf8(in.data(), in.size()), convert(in, name)) << name;
        // Into a text that held a longer one: nothing of it is left.
        std::string reused(40, 'x');
        encoding.to_utf8(in.data(), in.size(), reused);
        EXPECT_EQ(reused, convert(in, name)) << name;
    }
}
