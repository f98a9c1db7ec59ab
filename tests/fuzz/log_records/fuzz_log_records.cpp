// A log file's bytes, in any encoding, appended in pieces of any size
// between checks: the records read piece by piece must be the records read
// at once, and no position may pass the end of the file. Filtered with a
// pattern that requires a literal, which lets the reader pass over records
// without it, they must be the records of the same pattern in a group, which
// requires nothing.
// Input: an encoding byte, a byte seeding the piece sizes (and choosing the
// pattern), then the bytes.
#include "quorin_agent/logfile.h"

#include "qrncommon/common.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string>* sent = nullptr;

int store(const char*, unsigned short, const char*, const char*, const char* value,
          const std::uint64_t*, const int*, unsigned char)
{
    sent->emplace_back(value);
    return SUCCEED;
}

// The log is a file in memory, named by its descriptor's path: the reader
// opens it by name as it opens any log, and no disk is written.
struct memory_file {
    int fd = memfd_create("qrn_fuzz_log_records", 0);
    std::string path = "/proc/self/fd/" + std::to_string(fd);

    void replace(const char* data, std::size_t size) const
    {
        if (fd < 0 || ftruncate(fd, 0) != 0)
            std::abort();
        append(data, size, 0);
    }
    void append(const char* data, std::size_t size, std::size_t at) const
    {
        if (pwrite(fd, data, size, static_cast<off_t>(at)) != static_cast<ssize_t>(size))
            std::abort();
    }
};

const memory_file& log_file_in_memory()
{
    static const memory_file file;
    return file;
}

struct reader {
    std::uint64_t lastlogsize = 0;
    unsigned char skip_existing = 0;
    std::int32_t in_big_record = 0;
    std::int32_t incomplete = 0;

    void read(const log_check_target& target, std::uint64_t file_size)
    {
        check_budget budget{1 << 20, 1 << 20};
        process_log(log_file_in_memory().path.c_str(), &lastlogsize, nullptr, &skip_existing,
                    &in_big_record, &incomplete, target, budget);
        if (lastlogsize > file_size)
            std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const char* const encodings[] = {"",      "UTF-16LE", "UNICODEBIG",   "UTF-32",
                                            "UTF32BE", "WINDOWS-1251", "UTF-8", "CP1252",
                                            "1201",  "12000",    "12001"};
    if (size < 2)
        return 0;
    const char* encoding = encodings[data[0] % (sizeof encodings / sizeof *encodings)];
    unsigned seed = data[1];
    const char* bytes = reinterpret_cast<const char*>(data) + 2;
    const std::size_t length = size - 2;
    const line_end_format format = line_end_format_of(encoding);

    global_regexps none;
    log_check_target target;
    target.encoding = encoding;
    target.regexps = &none;
    target.store_log = &store;

    // At once.
    std::vector<std::string> whole;
    sent = &whole;
    const memory_file& file = log_file_in_memory();
    file.replace(bytes, length);
    reader once;
    once.read(target, length);

    // In pieces, each read as it arrives.
    std::vector<std::string> pieces;
    sent = &pieces;
    file.replace(bytes, 0);
    reader growing;
    bool cut_line_end = false;
    // Pieces of up to 64 bytes, longer in a long file, so that a file is read
    // in about 64 checks at most: each check opens the file anew.
    const std::size_t largest = std::max<std::size_t>(64, length / 32);
    for (std::size_t done = 0; done < length;) {
        seed = seed * 1103515245u + 12345u;
        std::size_t piece = 1 + (seed >> 16) % largest;
        if (piece > length - done)
            piece = length - done;
        file.append(bytes + done, piece, done);
        done += piece;
        // A carriage return that is the last whole character of a piece ends
        // a record: if a line feed follows in the next piece, that is a
        // record of its own.
        const std::size_t n = format.char_size;
        const std::size_t whole = done - done % n;
        if (whole >= n && done < length && std::memcmp(bytes + whole - n, format.cr, n) == 0)
            cut_line_end = true;
        growing.read(target, done);
    }
    if (!cut_line_end && pieces != whole)
        std::abort();
    if (growing.lastlogsize != once.lastlogsize && !cut_line_end)
        std::abort();

    static const char* const patterns[][2] = {
        {"a", "(a)"}, {"ab", "(ab)"}, {"b$", "(b$)"}, {"^ba", "(^ba)"}, {"a[^b]c", "(a[^b]c)"}};
    const auto& chosen = patterns[data[1] % (sizeof patterns / sizeof *patterns)];
    file.replace(bytes, length);
    std::vector<std::string> filtered[2];
    reader readers[2];
    for (int i = 0; i < 2; i++) {
        sent = &filtered[i];
        target.pattern = chosen[i];
        readers[i].read(target, length);
    }
    if (filtered[0] != filtered[1] || readers[0].lastlogsize != readers[1].lastlogsize ||
        readers[0].incomplete != readers[1].incomplete ||
        readers[0].in_big_record != readers[1].in_big_record)
        std::abort();
    return 0;
}
