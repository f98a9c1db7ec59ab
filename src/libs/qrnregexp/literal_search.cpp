#include "literal_search.h"

#include "qrncommon/word_bytes.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace {

// How often a byte appears in log text, roughly; lower is rarer.
int byte_commonness(unsigned char c)
{
    if (c == ' ')
        return 100;
    if (c == '\0')  // (strchr would find every text's terminator)
        return 20;
    if (std::strchr("etaoin", c) != nullptr)
        return 80;
    if (std::strchr("srhldcu", c) != nullptr)
        return 65;
    if ((c >= '0' && c <= '9') || std::strchr(":-./=,", c) != nullptr)
        return 55;
    if (c >= 'a' && c <= 'z')
        return 40;
    if (c >= 'A' && c <= 'Z')
        return 30;
    return 20;
}

}  // namespace

std::size_t rarest_byte(const std::string& literal, std::size_t except)
{
    std::size_t best = except == 0 && literal.size() > 1 ? 1 : 0;
    for (std::size_t i = 0; i < literal.size(); i++) {
        if (i != except && byte_commonness(static_cast<unsigned char>(literal[i])) <
                               byte_commonness(static_cast<unsigned char>(literal[best])))
            best = i;
    }
    return best;
}

literal_finder::literal_finder(std::string literal) : literal_(std::move(literal))
{
    first_ = rarest_byte(literal_, literal_.size());
    second_ = literal_.size() > 1 ? rarest_byte(literal_, first_) : first_;
}

const char* literal_finder::find(const char* begin, const char* end) const
{
    const std::size_t size = literal_.size();
    if (size == 0)
        return begin;
    if (static_cast<std::size_t>(end - begin) < size)
        return end;
    const char* const last = end - size;  // the last place it may start
    const char* const text = literal_.data();
    const char a = text[first_];
    const char b = text[second_];
    auto starts_at = [&](const char* p) {
        if (p[first_] != a || p[second_] != b)
            return false;
        // Inline: a call per candidate would cost more than the comparison.
        std::size_t k = 0;
        while (k < size && p[k] == text[k])
            k++;
        return k == size;
    };
    const auto rare = static_cast<unsigned char>(a);
    const char* p = begin;
    // Eight starting places a step, by the rarer byte alone: in log text it
    // stands in few of the steps. The words read end at or before `end`.
    for (; last - p >= 7; p += 8) {
        const char* at_a = p + first_;
        if ((bytes_equal(load_word(at_a), rare) | bytes_equal(load_word(at_a + 4), rare)) == 0)
            continue;
        for (int k = 0; k < 8; k++) {
            if (starts_at(p + k))
                return p + k;
        }
    }
    for (; p <= last; p++) {
        if (starts_at(p))
            return p;
    }
    return end;
}
