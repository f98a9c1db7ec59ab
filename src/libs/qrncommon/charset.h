#pragma once
// Text in a named encoding turned into UTF-8, so that values sent to servers
// are UTF-8. An encoding is named by a code page name ("WINDOWS-1251"), a
// number ("1251") or "cp"/"CP" and a number; the UTF-16 and UTF-32 names
// that decide a log's line ends ("UTF-16LE", "UNICODEBIG", "UTF-32BE", ...)
// convert as those encodings, and so do their code page numbers (1200,
// 1201, 12000, 12001).

#include <cstddef>
#include <string>

// The code page of a name, or FAIL. An empty name is code page 0, the
// system's ANSI code page. Names compare byte for byte.
int codepage_lookup(const char* name, unsigned* codepage);

// How a text in an encoding splits into characters, for finding its line
// ends: 2 bytes for the UTF-16 names, 4 for the UTF-32 names (any letter
// case) and their code page numbers, little- or big-endian; 1 byte for
// every other name.
struct encoding_units {
    std::size_t width;
    bool big_endian;
};
encoding_units encoding_units_of(const char* name);

// The line ends of an encoding (its name compared without regard to case, or
// the number of a Unicode code page): a carriage return and a line feed of
// char_size bytes each.
struct line_end_format {
    std::size_t char_size;
    unsigned char cr[4];
    unsigned char lf[4];
};
line_end_format line_end_format_of(const char* encoding);
line_end_format line_end_format_of(const encoding_units& units);

// Whether the `width` bytes at p are those of unit (a character such as a
// line end). Compared in line: a call per character of a file would cost
// more than the comparison.
inline bool unit_equals(const char* p, const unsigned char* unit, std::size_t width)
{
    for (std::size_t k = 0; k < width; k++) {
        if (static_cast<unsigned char>(p[k]) != unit[k])
            return false;
    }
    return true;
}

// UTF-8 for size bytes of in. Never fails: without a usable encoding (empty
// or unknown) the bytes are copied unchanged; input the encoding cannot
// convert gives the empty text.
std::string convert_to_utf8(const char* in, std::size_t size, const char* encoding);

// An encoding looked up once by its name, for the many texts of an item
// (the records of a log, the lines of a file): converting and splitting
// then cost no name search.
class text_encoding {
public:
    explicit text_encoding(const char* name);
    // As convert_to_utf8() with the name.
    std::string to_utf8(const char* in, std::size_t size) const;
    // The same into out, whose storage is reused: a loop over lines
    // allocates once.
    void to_utf8(const char* in, std::size_t size, std::string& out) const;
    // As encoding_units_of() the name.
    encoding_units units() const;

private:
    enum class form : unsigned char { unchanged, utf16le, utf16be, utf32le, utf32be, codepage };
    static form form_of(const char* name, unsigned codepage, bool known);
    form form_;
    unsigned codepage_ = 0;
    std::string name_;  // for the log
};

// The platform's converter from a code page to UTF-16; empty when the code
// page or the input is not supported.
std::u16string codepage_to_utf16(unsigned codepage, const char* in, std::size_t size);
