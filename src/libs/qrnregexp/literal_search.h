#pragma once
// Finding one byte string in a block of known length, such as a read buffer
// of log lines: the search looks for its rarest byte eight places at a
// time, and compares the whole string only where that byte and a second one
// stand at their distance. Most words of a log hold neither.

#include <cstddef>
#include <string>

// The index of the literal's rarest byte in log text, roughly, other than
// `except` (the literal's size excepts none): searches look for it, so that
// fewer places need a comparison. 0 for an empty literal.
std::size_t rarest_byte(const std::string& literal, std::size_t except);

class literal_finder {
public:
    literal_finder() = default;
    explicit literal_finder(std::string literal);

    const std::string& literal() const { return literal_; }
    bool empty() const { return literal_.empty(); }

    // The first place in [begin, end) where the whole literal starts, or end;
    // begin itself for an empty literal.
    const char* find(const char* begin, const char* end) const;

private:
    std::string literal_;
    // The two bytes looked for, by index: the two rarest in log text.
    std::size_t first_ = 0;
    std::size_t second_ = 0;
};
