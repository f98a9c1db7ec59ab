// vfs.file.regexp, regmatch and contents read a file line by line in its
// encoding. The lines, read with any line size limit, must give back the
// file (all but a last incomplete character), and a line holds a line end
// only as its last character (CR LF as its last two). Input: an encoding
// byte, a size byte, then the file's bytes.
#include "qrnsysinfo/common/file.h"

#include "qrncommon/charset.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

int file_in_memory()
{
    static const int fd = memfd_create("qrn_fuzz_file_lines", 0);
    check(fd >= 0);
    return fd;
}

struct char_kinds {
    std::size_t width;
    std::string cr, lf;

    explicit char_kinds(const char* encoding)
    {
        const encoding_units units = encoding_units_of(encoding);
        width = units.width;
        cr.assign(width, '\0');
        lf.assign(width, '\0');
        const std::size_t low = units.big_endian ? width - 1 : 0;
        cr[low] = '\r';
        lf[low] = '\n';
    }
    bool is(const std::string& line, std::size_t at, const std::string& c) const
    {
        return line.compare(at, width, c) == 0;
    }
};

// Line ends only at the end: LF, CR, or CR LF as the last characters.
void check_line(const std::string& line, const char_kinds& k, bool may_be_cut)
{
    check(line.size() % k.width == 0 && !line.empty());
    const std::size_t last = line.size() - k.width;
    for (std::size_t at = 0; at < last; at += k.width) {
        check(!k.is(line, at, k.lf));
        check(!k.is(line, at, k.cr) || (at + k.width == last && k.is(line, last, k.lf)));
    }
    check(may_be_cut || k.is(line, last, k.lf) || k.is(line, last, k.cr));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const char* const encodings[] = {"",      "UTF-16LE", "UTF-16BE", "UTF-32LE",
                                            "UTF-32BE", "UNICODE", "1200",   "1201",
                                            "12000", "12001",    "WINDOWS-1251"};
    if (size < 2)
        return 0;
    const char* encoding = encodings[data[0] % (sizeof encodings / sizeof *encodings)];
    const std::size_t line_size = 4 + data[1] % 61;
    const std::string content(reinterpret_cast<const char*>(data) + 2, size - 2);

    const int fd = file_in_memory();
    check(ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0);
    check(write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()));
    check(lseek(fd, 0, SEEK_SET) == 0);

    const char_kinds kinds(encoding);
    // Its read-ahead is twice the line size, so that these short files cross
    // several of its blocks.
    encoded_line_reader reader(fd, encoding_units_of(encoding), line_size);
    std::string whole;
    const char* bytes;
    long n;
    while ((n = reader.read_encoded_line(&bytes)) > 0) {
        const std::string line(bytes, static_cast<std::size_t>(n));
        const bool cut = line.size() + 2 * kinds.width > line_size ||
                         whole.size() + line.size() + kinds.width > content.size();
        check_line(line, kinds, cut);
        whole += line;
    }
    check(n == 0);
    check(whole == content.substr(0, content.size() - content.size() % kinds.width));
    return 0;
}
