#pragma once
// Line reading shared by the file items.

#include <cstddef>

constexpr std::size_t FILE_LINE_BUFFER_SIZE = 65536;
constexpr std::size_t FILE_BLOCK_SIZE = 16384;
// The checksums read this much at once and digest it in FILE_BLOCK_SIZE
// pieces, checking the time limit before each: under Wine a read of 16 KiB
// costs as much as digesting it at the CRC's speed (3.3 GB/s against
// 7.1 GB/s with 1 MiB reads, measured).
constexpr std::size_t FILE_READ_SIZE = 1048576;

// Reads the next line of the file (its line end included) in the given
// encoding into buffer: its length in bytes, 0 at the end of the file, -1 on
// an error. The file is left just after the line; a line longer than the
// buffer comes back in buffer-sized pieces.
long read_encoded_line(int fd, char* buffer, std::size_t size, const char* encoding);
