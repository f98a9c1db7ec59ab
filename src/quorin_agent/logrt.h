#pragma once
// Following a set of rotated log files: on every check, which files exist,
// which of them are the files of the previous check (perhaps under other
// names, copied or truncated), how far each was read, and in which order
// to read the rest, so that every record is read once across rotations. A
// log[] item goes through the same path with a list of one file.

#include "logfile.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr int MAX_MD5_SIZE = 512;  // leading bytes hashed to tell files apart

struct logfile_entry {
    std::string filename;  // full path
    std::int32_t mtime = 0;
    std::uint32_t mtime_ns = 0;  // within the second: orders files of the same second
    std::int32_t md5size = -1;  // bytes hashed; -1 not hashed yet
    std::int32_t seq = 0;       // order read in this check (1, 2, ...); 0 not read
    std::int32_t incomplete = 0;
    std::uint64_t dev = 0;
    std::uint64_t ino_lo = 0;
    std::uint64_t ino_hi = 0;
    std::uint64_t size = 0;
    std::uint64_t processed_size = 0;
    unsigned char md5buf[16] = {};
    // The first md5size bytes themselves: a later check compares the start
    // of this file with shorter digests without opening it again by a name
    // that may name another file by then.
    std::string head;
};

// The item's reading state, kept between checks.
struct log_item_state {
    std::uint64_t* lastlogsize;
    std::int32_t* mtime;
    unsigned char* skip_existing;
    std::int32_t* in_big_record;
    std::int32_t* file_id_mode;
    std::int32_t* error_count;
    std::vector<logfile_entry>* logfiles;
};

// One check of a log[] (is_logrt 0) or logrt[] item. Always SUCCEED:
// failures are logged and counted in *error_count. budget.buffer_full is set
// when the buffer refused a value and reading stopped.
int process_logrt(int is_logrt, const char* filename, const log_item_state& item,
                  const log_check_target& target, check_budget& budget);

// Directory (with its trailing separator) and file name pattern of a
// logrt[] file parameter: the split nearest the end that names an existing
// directory. FAIL (logged) when there is none.
int split_filename(const char* filename, std::string* directory, std::string* format);

// Inserts a file sorted by mtime, then name; a duplicate is not added.
void add_logfile(std::vector<logfile_entry>& logfiles, const char* filename, std::int32_t mtime,
                 std::uint64_t size);
