#include "qrnregexp/literal_search.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

namespace {

// The text in a heap block of its exact size, so that reading one byte past
// it is caught by the address checker.
struct exact_block {
    std::unique_ptr<char[]> bytes;
    std::size_t size;

    explicit exact_block(const std::string& text)
        : bytes(std::make_unique<char[]>(text.size())), size(text.size())
    {
        std::memcpy(bytes.get(), text.data(), size);
    }
    const char* begin() const { return bytes.get(); }
    const char* end() const { return bytes.get() + size; }
};

std::size_t found_at(const literal_finder& finder, const std::string& text, std::size_t from)
{
    const exact_block block(text);
    return static_cast<std::size_t>(finder.find(block.begin() + from, block.end()) - block.begin());
}

}  // namespace

TEST(LiteralFinder, Table)
{
    const struct {
        const char* literal;
        std::string text;
        std::size_t from;
        std::size_t at;  // the text's size when absent
    } cases[] = {
        {" failed", "GET for bob failed", 0, 11},
        {" failed", "GET for bob faile", 0, 17},
        {" failed", "x failed", 2, 8},        // begins before the search does
        {"ab", "ab", 0, 0},
        {"ab", "a", 0, 1},
        {"ab", "xxxxxxxxa", 0, 9},            // cut off by the end
        {"ab", "xxxxxxxab", 0, 7},            // the last place it fits
        {"a", "bbbbbbba", 0, 7},
        {"aaa", "aaaaa", 1, 1},               // overlapping candidates
        {"abab", "abaabab", 0, 3},
        {"xyz", "", 0, 0},
        {"", "abc", 1, 1},
        {"\xff\x80", "abc\xff\x80", 0, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(found_at(literal_finder(c.literal), c.text, c.from), c.at)
            << "'" << c.literal << "' in '" << c.text << "'";
}

// Against the plain search, over texts made of the literal's own bytes, where
// every place nearly matches, and near the end of the block.
TEST(LiteralFinder, AgreesWithAPlainSearch)
{
    const char* const literals[] = {"a",     "ab",     "ba",  "aab",    "abc",     "abcab",
                                    "aaaa",  "ERROR",  " e ", "e f ed", "cbaabc!", "xy"};
    std::uint32_t state = 7;
    auto next = [&](std::uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    };
    int found = 0;
    for (const char* literal : literals) {
        const literal_finder finder(literal);
        const std::string alphabet = std::string(literal) + "z";
        for (int i = 0; i < 400; i++) {
            std::string text;
            const std::uint32_t size = next(40);
            for (std::uint32_t k = 0; k < size; k++)
                text += alphabet[next(static_cast<std::uint32_t>(alphabet.size()))];
            const std::size_t from = next(static_cast<std::uint32_t>(text.size()) + 1);
            std::size_t expected = std::string_view(text).find(literal, from);
            if (expected == std::string_view::npos)
                expected = text.size();
            else
                found++;
            ASSERT_EQ(found_at(finder, text, from), expected)
                << "'" << literal << "' in '" << text << "' from " << from;
        }
    }
    EXPECT_GT(found, 1000);
}
