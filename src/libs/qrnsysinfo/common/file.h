#pragma once
// Line reading shared by the file items.

#include "qrncommon/charset.h"

#include <cstddef>
#include <vector>

constexpr std::size_t FILE_LINE_BUFFER_SIZE = 65536;
constexpr std::size_t FILE_BLOCK_SIZE = 16384;
// The checksums read this much at once and digest it in FILE_BLOCK_SIZE
// pieces, checking the time limit before each: under Wine a read of 16 KiB
// costs as much as digesting it at the CRC's speed (3.3 GB/s against
// 7.1 GB/s with 1 MiB reads, measured).
constexpr std::size_t FILE_READ_SIZE = 1048576;

// Reads a file line by line (each line with its line end) in an encoding
// resolved once, reading ahead in blocks rather than once per line.
class encoded_line_reader {
public:
    // Lines of at most `size` bytes: a longer line comes back in pieces of
    // that size (whole characters). A carriage return as the last character
    // of those bytes ends a line even when a line feed follows in the file.
    encoded_line_reader(int fd, const encoding_units& units,
                        std::size_t size = FILE_LINE_BUFFER_SIZE);

    // The next line's length in bytes, *line pointing at it until the next
    // call; 0 at the end of the file (an incomplete last character belongs
    // to no line), -1 on a read error.
    long read_encoded_line(const char** line);

private:
    // At least size_ unread bytes, or all that is left of the file.
    bool fill();
    std::size_t line_length(const char* p, std::size_t count) const;

    int fd_;
    line_end_format ends_;
    std::size_t size_;
    std::vector<char> buffer_;
    std::size_t start_ = 0;  // the unread bytes are [start_, end_)
    std::size_t end_ = 0;
    bool at_end_ = false;
};
