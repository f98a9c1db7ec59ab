#include "qrncomms/numeric_address.h"

#include "qrncommon/str.h"

#include <algorithm>
#include <cstdint>

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Groups may be written in either case.
int hex_value(char c)
{
    return hex_char_value(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
}

// Four dotted decimal numbers 0 to 255 into bytes[0..3]. A leading zero is
// refused: resolvers disagree on whether it makes the number octal.
bool parse_ip4(std::string_view text, unsigned char* bytes)
{
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return false;
            ++pos;
        }
        const std::size_t start = pos;
        unsigned value = 0;
        while (pos < text.size() && is_digit(text[pos]) && pos - start < 3)
            value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
        const std::size_t digits = pos - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0'))
            return false;
        bytes[part] = static_cast<unsigned char>(value);
    }
    return pos == text.size();
}

// One to four hexadecimal digits as a 16-bit group; the count read, 0 for none.
std::size_t parse_group(std::string_view text, std::uint16_t& group)
{
    std::size_t n = 0;
    unsigned value = 0;
    while (n < text.size() && n < 4 && hex_value(text[n]) >= 0)
        value = value * 16 + static_cast<unsigned>(hex_value(text[n++]));
    if (n < text.size() && hex_value(text[n]) >= 0)
        return 0;  // a fifth digit
    group = static_cast<std::uint16_t>(value);
    return n;
}

bool parse_ip6(std::string_view text, unsigned char* bytes)
{
    std::uint16_t groups[8] = {};
    int count = 0;
    int gap = -1;  // where "::" stands, in groups
    std::size_t pos = 0;
    if (text.substr(0, 2) == "::") {
        gap = 0;
        pos = 2;
    }
    while (pos < text.size()) {
        std::string_view rest = text.substr(pos);
        std::size_t colon = rest.find(':');
        if (rest.substr(0, colon).find('.') != std::string_view::npos) {
            // The dotted tail is the last part and fills two groups.
            unsigned char ip4[4];
            if (colon != std::string_view::npos || count > 6 || !parse_ip4(rest, ip4))
                return false;
            groups[count++] = static_cast<std::uint16_t>(ip4[0] << 8 | ip4[1]);
            groups[count++] = static_cast<std::uint16_t>(ip4[2] << 8 | ip4[3]);
            pos = text.size();
            break;
        }
        std::uint16_t group = 0;
        std::size_t digits = parse_group(rest, group);
        if (digits == 0 || count == 8)
            return false;
        groups[count++] = group;
        pos += digits;
        if (pos == text.size())
            break;
        if (text.substr(pos, 2) == "::") {
            if (gap >= 0)
                return false;
            gap = count;
            pos += 2;
        } else if (text[pos] == ':' && pos + 1 < text.size()) {
            ++pos;
        } else {
            return false;
        }
    }
    // "::" stands for at least one group of zeros.
    if (gap >= 0 ? count > 7 : count != 8)
        return false;
    std::uint16_t full[8] = {};
    const int tail = gap >= 0 ? count - gap : 0;
    std::copy(groups, groups + count - tail, full);
    std::copy(groups + count - tail, groups + count, full + 8 - tail);
    for (int i = 0; i < 8; ++i) {
        bytes[2 * i] = static_cast<unsigned char>(full[i] >> 8);
        bytes[2 * i + 1] = static_cast<unsigned char>(full[i] & 0xFF);
    }
    return true;
}

}  // namespace

bool parse_numeric_address(std::string_view text, ip_address& out)
{
    ip_address parsed;
    if (text.find(':') != std::string_view::npos) {
        if (!parse_ip6(text, parsed.bytes.data()))
            return false;
        parsed.family = 6;
    } else {
        if (!parse_ip4(text, parsed.bytes.data()))
            return false;
        parsed.family = 4;
    }
    out = parsed;
    return true;
}
