#include "charset.h"

#include "common.h"
#include "str.h"

#include "qrnlog/log.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

struct codepage_row {
    unsigned number;
    const char* name;  // nullptr: reached by number only
};

// The first row of a name wins (EUC-JP and ISO-2022-JP occur twice).
constexpr codepage_row CODEPAGES[] = {
    {0, "ANSI"}, {37, "IBM037"}, {437, "IBM437"}, {500, "IBM500"}, {708, "ASMO-708"},
    {709, nullptr}, {710, nullptr}, {720, "DOS-720"}, {737, "IBM737"}, {775, "IBM775"},
    {850, "IBM850"}, {852, "IBM852"}, {855, "IBM855"}, {857, "IBM857"}, {858, "IBM00858"},
    {860, "IBM860"}, {861, "IBM861"}, {862, "DOS-862"}, {863, "IBM863"}, {864, "IBM864"},
    {865, "IBM865"}, {866, "CP866"}, {869, "IBM869"}, {870, "IBM870"}, {874, "WINDOWS-874"},
    {875, "CP875"}, {932, "SHIFT_JIS"}, {936, "GB2312"}, {949, "KS_C_5601-1987"}, {950, "BIG5"},
    {1026, "IBM1026"}, {1047, "IBM01047"}, {1140, "IBM01140"}, {1141, "IBM01141"},
    {1142, "IBM01142"}, {1143, "IBM01143"}, {1144, "IBM01144"}, {1145, "IBM01145"},
    {1146, "IBM01146"}, {1147, "IBM01147"}, {1148, "IBM01148"}, {1149, "IBM01149"},
    {1200, "UTF-16"}, {1201, "UNICODEFFFE"}, {1250, "WINDOWS-1250"}, {1251, "WINDOWS-1251"},
    {1252, "WINDOWS-1252"}, {1253, "WINDOWS-1253"}, {1254, "WINDOWS-1254"},
    {1255, "WINDOWS-1255"}, {1256, "WINDOWS-1256"}, {1257, "WINDOWS-1257"},
    {1258, "WINDOWS-1258"}, {1361, "JOHAB"}, {10000, "MACINTOSH"}, {10001, "X-MAC-JAPANESE"},
    {10002, "X-MAC-CHINESETRAD"}, {10003, "X-MAC-KOREAN"}, {10004, "X-MAC-ARABIC"},
    {10005, "X-MAC-HEBREW"}, {10006, "X-MAC-GREEK"}, {10007, "X-MAC-CYRILLIC"},
    {10008, "X-MAC-CHINESESIMP"}, {10010, "X-MAC-ROMANIAN"}, {10017, "X-MAC-UKRAINIAN"},
    {10021, "X-MAC-THAI"}, {10029, "X-MAC-CE"}, {10079, "X-MAC-ICELANDIC"},
    {10081, "X-MAC-TURKISH"}, {10082, "X-MAC-CROATIAN"}, {12000, "UTF-32"}, {12001, "UTF-32BE"},
    {20000, "X-CHINESE_CNS"}, {20001, "X-CP20001"}, {20002, "X_CHINESE-ETEN"},
    {20003, "X-CP20003"}, {20004, "X-CP20004"}, {20005, "X-CP20005"}, {20105, "X-IA5"},
    {20106, "X-IA5-GERMAN"}, {20107, "X-IA5-SWEDISH"}, {20108, "X-IA5-NORWEGIAN"},
    {20127, "US-ASCII"}, {20261, "X-CP20261"}, {20269, "X-CP20269"}, {20273, "IBM273"},
    {20277, "IBM277"}, {20278, "IBM278"}, {20280, "IBM280"}, {20284, "IBM284"},
    {20285, "IBM285"}, {20290, "IBM290"}, {20297, "IBM297"}, {20420, "IBM420"},
    {20423, "IBM423"}, {20424, "IBM424"}, {20833, "X-EBCDIC-KOREANEXTENDED"},
    {20838, "IBM-THAI"}, {20866, "KOI8-R"}, {20871, "IBM871"}, {20880, "IBM880"},
    {20905, "IBM905"}, {20924, "IBM00924"}, {20932, "EUC-JP"}, {20936, "X-CP20936"},
    {20949, "X-CP20949"}, {21025, "CP1025"}, {21027, nullptr}, {21866, "KOI8-U"},
    {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"}, {28593, "ISO-8859-3"}, {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"}, {28596, "ISO-8859-6"}, {28597, "ISO-8859-7"}, {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"}, {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"}, {29001, "X-EUROPA"},
    {38598, "ISO-8859-8-I"}, {50220, "ISO-2022-JP"}, {50221, "CSISO2022JP"},
    {50222, "ISO-2022-JP"}, {50225, "ISO-2022-KR"}, {50227, "X-CP50227"}, {50229, nullptr},
    {50930, nullptr}, {50931, nullptr}, {50933, nullptr}, {50935, nullptr}, {50936, nullptr},
    {50937, nullptr}, {50939, nullptr}, {51932, "EUC-JP"}, {51936, "EUC-CN"}, {51949, "EUC-KR"},
    {51950, nullptr}, {52936, "HZ-GB-2312"}, {54936, "GB18030"}, {57002, "X-ISCII-DE"},
    {57003, "X-ISCII-BE"}, {57004, "X-ISCII-TA"}, {57005, "X-ISCII-TE"}, {57006, "X-ISCII-AS"},
    {57007, "X-ISCII-OR"}, {57008, "X-ISCII-KA"}, {57009, "X-ISCII-MA"}, {57010, "X-ISCII-GU"},
    {57011, "X-ISCII-PA"}, {65000, "UTF-7"}, {65001, "UTF-8"},
};

// The Unicode code pages.
constexpr unsigned UTF16LE_CODEPAGE = 1200;
constexpr unsigned UTF16BE_CODEPAGE = 1201;
constexpr unsigned UTF32LE_CODEPAGE = 12000;
constexpr unsigned UTF32BE_CODEPAGE = 12001;

// The encodings a log's line ends are told by; their names convert as the
// encoding says, which the system's converter cannot do for all of them.
enum class unit_encoding { none, utf16le, utf16be, utf32le, utf32be };

// Independent of the code page table: "UNICODE" and "UTF-16LE" are known here but have no row
// there.
unit_encoding unit_encoding_of(const char* name)
{
    static constexpr struct {
        const char* name;
        unit_encoding encoding;
    } names[] = {
        {"UNICODE", unit_encoding::utf16le},    {"UNICODELITTLE", unit_encoding::utf16le},
        {"UTF-16", unit_encoding::utf16le},     {"UTF-16LE", unit_encoding::utf16le},
        {"UTF16", unit_encoding::utf16le},      {"UTF16LE", unit_encoding::utf16le},
        {"UNICODEBIG", unit_encoding::utf16be}, {"UNICODEFFFE", unit_encoding::utf16be},
        {"UTF-16BE", unit_encoding::utf16be},   {"UTF16BE", unit_encoding::utf16be},
        {"UTF-32", unit_encoding::utf32le},     {"UTF-32LE", unit_encoding::utf32le},
        {"UTF32", unit_encoding::utf32le},      {"UTF32LE", unit_encoding::utf32le},
        {"UTF-32BE", unit_encoding::utf32be},   {"UTF32BE", unit_encoding::utf32be},
    };
    for (const auto& n : names) {
        // The length includes the terminator, so the whole name must match. Without it "UTF-16"
        // would also accept "UTF-16BE" and decode it in the wrong byte order.
        if (case_compare_n(name, n.name, std::strlen(n.name) + 1) == 0)
            return n.encoding;
    }
    return unit_encoding::none;
}

// Writes c in UTF-8 at out, which has room for four bytes, and returns the
// end; what is no character becomes U+FFFD. Into a buffer sized beforehand:
// appending to a string byte by byte costs more than the conversion.
char* put_utf8(char* out, char32_t c)
{
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// UTF-16 to UTF-8 into out, whose storage is reused; an unpaired surrogate
// becomes U+FFFD, as the system's converter makes it.
template <typename Unit>
void utf16_to_utf8(std::size_t count, Unit unit, std::string& out)
{
    out.resize(3 * count);  // a unit writes three bytes at most, a pair four
    char* end = out.data();
    for (std::size_t i = 0; i < count; i++) {
        const char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
            const char32_t low = unit(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                end = put_utf8(end, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i++;
                continue;
            }
        }
        end = put_utf8(end, u);
    }
    out.resize(static_cast<std::size_t>(end - out.data()));
}

void units_to_utf8(const unsigned char* in, std::size_t size, unit_encoding encoding,
                   std::string& out)
{
    switch (encoding) {
    case unit_encoding::utf16le:
        utf16_to_utf8(
            size / 2,
            [in](std::size_t i) { return static_cast<char32_t>(in[2 * i] | (in[2 * i + 1] << 8)); },
            out);
        return;
    case unit_encoding::utf16be:
        utf16_to_utf8(
            size / 2,
            [in](std::size_t i) { return static_cast<char32_t>((in[2 * i] << 8) | in[2 * i + 1]); },
            out);
        return;
    case unit_encoding::utf32le:
    case unit_encoding::utf32be: {
        out.resize(size / 4 * 4);
        char* end = out.data();
        for (std::size_t i = 0; i + 4 <= size; i += 4) {
            const unsigned char* b = in + i;
            const char32_t c = encoding == unit_encoding::utf32le
                                   ? (char32_t(b[3]) << 24) | (b[2] << 16) | (b[1] << 8) | b[0]
                                   : (char32_t(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
            end = put_utf8(end, c);
        }
        out.resize(static_cast<std::size_t>(end - out.data()));
        return;
    }
    case unit_encoding::none:
        break;
    }
    out.clear();
}

// The number a text of digits only writes, written without leading zeros
// ("01251" writes none).
bool written_number(const char* text, unsigned* number)
{
    if (*text == '\0' || (text[0] == '0' && text[1] != '\0'))
        return false;
    unsigned long long n = 0;
    for (const char* p = text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9')
            return false;
        n = n * 10 + static_cast<unsigned>(*p - '0');
        if (n > UINT32_MAX)
            return false;
    }
    *number = static_cast<unsigned>(n);
    return true;
}

// The named rows by name; rows of the same name keep their order, so the
// first one is found first.
const std::vector<const codepage_row*>& rows_by_name()
{
    static const std::vector<const codepage_row*> rows = [] {
        std::vector<const codepage_row*> named;
        for (const codepage_row& row : CODEPAGES) {
            if (row.name != nullptr)
                named.push_back(&row);
        }
        std::stable_sort(named.begin(), named.end(), [](const codepage_row* a, const codepage_row* b) {
            return std::strcmp(a->name, b->name) < 0;
        });
        return named;
    }();
    return rows;
}

bool codepage_row_of(unsigned number)
{
    for (const codepage_row& row : CODEPAGES) {
        if (row.number == number)
            return true;
    }
    return false;
}

}  // namespace

int codepage_lookup(const char* name, unsigned* codepage)
{
    if (*name == '\0') {
        *codepage = 0;
        return SUCCEED;
    }
    const auto& rows = rows_by_name();
    const auto row = std::lower_bound(rows.begin(), rows.end(), name,
                                      [](const codepage_row* r, const char* n) {
                                          return std::strcmp(r->name, n) < 0;
                                      });
    if (row != rows.end() && std::strcmp((*row)->name, name) == 0) {
        *codepage = (*row)->number;
        return SUCCEED;
    }
    // By number, then by "cp" and the number. The log items upper-case their
    // encoding parameter, so "CP" and the number is taken as well.
    const bool prefixed = std::strncmp(name, "cp", 2) == 0 || std::strncmp(name, "CP", 2) == 0;
    unsigned number = 0;
    if ((written_number(name, &number) || (prefixed && written_number(name + 2, &number))) &&
        codepage_row_of(number)) {
        *codepage = number;
        return SUCCEED;
    }
    return FAIL;
}

text_encoding::form text_encoding::form_of(const char* name, unsigned codepage, bool known)
{
    switch (unit_encoding_of(name)) {
    case unit_encoding::utf16le:
        return form::utf16le;
    case unit_encoding::utf16be:
        return form::utf16be;
    case unit_encoding::utf32le:
        return form::utf32le;
    case unit_encoding::utf32be:
        return form::utf32be;
    case unit_encoding::none:
        break;
    }
    if (*name == '\0' || !known)
        return form::unchanged;
    // The Unicode code pages convert as their names, which the system's
    // converter cannot do for all of them.
    switch (codepage) {
    case UTF16LE_CODEPAGE:
        return form::utf16le;
    case UTF16BE_CODEPAGE:
        return form::utf16be;
    case UTF32LE_CODEPAGE:
        return form::utf32le;
    case UTF32BE_CODEPAGE:
        return form::utf32be;
    default:
        return form::codepage;
    }
}

text_encoding::text_encoding(const char* name) : name_(name)
{
    const bool known = codepage_lookup(name, &codepage_) == SUCCEED;
    form_ = form_of(name, codepage_, known);
}

encoding_units text_encoding::units() const
{
    switch (form_) {
    case form::utf16le:
        return {2, false};
    case form::utf16be:
        return {2, true};
    case form::utf32le:
        return {4, false};
    case form::utf32be:
        return {4, true};
    default:
        return {1, false};
    }
}

void text_encoding::to_utf8(const char* in, std::size_t size, std::string& out) const
{
    static constexpr unit_encoding units_of_form[] = {
        unit_encoding::none,    unit_encoding::utf16le, unit_encoding::utf16be,
        unit_encoding::utf32le, unit_encoding::utf32be, unit_encoding::none};
    if (form_ == form::unchanged) {
        out.assign(in, size);
        return;
    }
    qrn_log(LVL_DEBUG, "convert_to_utf8() in_size:%d encoding:'%s' codepage:%u",
            static_cast<int>(size), name_.c_str(), codepage_);
    if (form_ != form::codepage) {
        units_to_utf8(reinterpret_cast<const unsigned char*>(in), size,
                      units_of_form[static_cast<int>(form_)], out);
    } else {
        const std::u16string wide = codepage_to_utf16(codepage_, in, size);
        utf16_to_utf8(wide.size(), [&wide](std::size_t i) { return char32_t(wide[i]); }, out);
    }
    qrn_log(LVL_DEBUG, "convert_to_utf8() utf8_size:%d utf8_string:'%s'",
            static_cast<int>(out.size() + 1), out.c_str());
}

std::string text_encoding::to_utf8(const char* in, std::size_t size) const
{
    std::string out;
    to_utf8(in, size, out);
    return out;
}

line_end_format line_end_format_of(const char* encoding)
{
    return line_end_format_of(encoding_units_of(encoding != nullptr ? encoding : ""));
}

line_end_format line_end_format_of(const encoding_units& units)
{
    line_end_format format{units.width, {}, {}};
    const std::size_t low = units.big_endian ? units.width - 1 : 0;
    format.cr[low] = 0x0D;
    format.lf[low] = 0x0A;
    return format;
}

encoding_units encoding_units_of(const char* name)
{
    return text_encoding(name).units();
}

std::string convert_to_utf8(const char* in, std::size_t size, const char* encoding)
{
    return text_encoding(encoding).to_utf8(in, size);
}
