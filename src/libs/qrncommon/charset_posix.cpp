// The native build's converter, for the tests: the C library's iconv, with
// the system's ANSI code page taken as 1252. A byte it cannot convert becomes
// U+FFFD, as Windows' converter does for UTF-8.
#include "charset.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>

std::u16string codepage_to_utf16(unsigned codepage, const char* in, std::size_t size)
{
    char name[32];
    if (codepage == 0)
        codepage = 1252;
    if (codepage == 65001)
        std::snprintf(name, sizeof name, "UTF-8");
    else
        std::snprintf(name, sizeof name, "CP%u", codepage);
    iconv_t cd = iconv_open("UTF-16LE", name);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};

    std::u16string out;
    char* src = const_cast<char*>(in);
    std::size_t left = size;
    char buffer[4096];
    while (left > 0) {
        char* dst = buffer;
        std::size_t room = sizeof buffer;
        const std::size_t rc = iconv(cd, &src, &left, &dst, &room);
        for (char* p = buffer; p + 1 < dst; p += 2)
            out += static_cast<char16_t>(static_cast<unsigned char>(p[0]) |
                                         (static_cast<unsigned char>(p[1]) << 8));
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
            out += u'\xFFFD';
            src++;
            left--;
        }
    }
    iconv_close(cd);
    return out;
}
