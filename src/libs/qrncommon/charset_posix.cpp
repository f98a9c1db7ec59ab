// The native build's converter, for the tests: the C library's iconv, with
// the system's ANSI code page taken as 1252. A byte it cannot convert becomes
// U+FFFD, as Windows' converter does for UTF-8.
#include "charset.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>

namespace {

const iconv_t NO_CONVERTER = reinterpret_cast<iconv_t>(-1);

// The last code page's converter, kept by each thread: opening one costs
// more than converting a record, and a log is read record by record.
class converter_cache {
public:
    converter_cache() = default;
    converter_cache(const converter_cache&) = delete;
    converter_cache& operator=(const converter_cache&) = delete;
    ~converter_cache() { close(); }

    // The converter from the code page to UTF-16LE in its initial state, or
    // NO_CONVERTER.
    iconv_t to_utf16(unsigned codepage)
    {
        if (cd_ == NO_CONVERTER || codepage_ != codepage) {
            close();
            cd_ = open(codepage);
            codepage_ = codepage;
        }
        if (cd_ != NO_CONVERTER)
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        return cd_;
    }

private:
    static iconv_t open(unsigned codepage)
    {
        char name[32];
        if (codepage == 65001)
            std::snprintf(name, sizeof name, "UTF-8");
        else
            std::snprintf(name, sizeof name, "CP%u", codepage);
        return iconv_open("UTF-16LE", name);
    }
    void close()
    {
        if (cd_ != NO_CONVERTER)
            iconv_close(cd_);
        cd_ = NO_CONVERTER;
    }

    iconv_t cd_ = NO_CONVERTER;
    unsigned codepage_ = 0;
};

}  // namespace

std::u16string codepage_to_utf16(unsigned codepage, const char* in, std::size_t size)
{
    thread_local converter_cache converters;
    const iconv_t cd = converters.to_utf16(codepage != 0 ? codepage : 1252);
    if (cd == NO_CONVERTER)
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
    return out;
}
