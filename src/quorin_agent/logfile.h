#pragma once
// Reading one log file from a remembered byte position: what was added is
// split into records (lines) in the file's encoding, each record converted
// to UTF-8 when an encoding is named, filtered, and handed to the value
// buffer as a persistent value that carries the position just after it. The
// position only moves past a record once the buffer has taken its value.

#include "logrt_platform.h"

#include "qrncommon/charset.h"
#include "qrnregexp/global_regexp.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr std::size_t READ_BUFFER_SIZE = 262144;

// The value buffer's store operation for log values (store_log of
// value_buffer.h).
using store_log_func = int (*)(const char* server, unsigned short port, const char* host,
                               const char* key, const char* value,
                               const std::uint64_t* lastlogsize, const int* mtime,
                               unsigned char persistent);

// What one check of an item filters with and where its values go.
struct log_check_target {
    const char* encoding = "";  // empty: none
    const global_regexps* regexps = nullptr;
    const char* pattern = "";
    const char* output_template = "";
    store_log_func store_log = nullptr;
    const char* server = "";
    unsigned short port = 0;
    const char* hostname = "";
    const char* key = "";  // the item's key_orig
};

// What one check may still do, across every file it reads: records to
// analyse and values to send. buffer_full once the buffer refused a value.
struct check_budget {
    int analyse_left = 0;
    int send_left = 0;
    bool buffer_full = false;
};

// Where the first line end at or after `from` lies in [0, size): the record
// ends at `record_end`, the next starts at `next`. With more_follows (the
// bytes are not the end of the file), a carriage return in the last
// character may be the first half of a CR LF pair and ends nothing yet.
struct line_end {
    std::size_t record_end;
    std::size_t next;
};
bool find_line_end(const char* buffer, std::size_t from, std::size_t size,
                   const line_end_format& format, bool more_follows, line_end* found);

// What became of a file a list expected under a name.
enum class expected_verdict {
    as_listed,  // read (or nothing new)
    moved,      // the name names another file or none: not read
    rewritten,  // truncated or written anew since the list: not read
    cut_short,  // read until it turned out truncated and written anew meanwhile
};

// The file a list of rotated files means by a name: the name may point to
// another file by the time it is read.
struct expected_file {
    int file_id_mode;
    log_file_identity id;
    std::uint64_t size;  // when the list was made
    bool read_before;    // already read in this check
    std::string_view head;  // its first bytes when the list was made
    // Set, when given, to its first bytes (at most head_limit) as read now:
    // a file listed short has grown since.
    std::string* fresh_head = nullptr;
    std::size_t head_limit = 0;
    expected_verdict* verdict = nullptr;  // set, when given
};

// Reads filename from *lastlogsize (or from its end with *skip_existing)
// and sends the matching records. mtime may be none (log[]); when given it
// is set to the file's modification time. With `expected`, a file that is
// no longer the one expected (gone from the name too), or was truncated
// since the list was made or since it was read in this check, is not read
// (SUCCEED, nothing moves, the verdict says why). Spends `budget`, and sets
// its buffer_full when the buffer refused a value: reading stopped before
// that record. SUCCEED or FAIL (logged).
int process_log(const char* filename, std::uint64_t* lastlogsize, std::int32_t* mtime,
                unsigned char* skip_existing, std::int32_t* in_big_record,
                std::int32_t* incomplete, const log_check_target& target, check_budget& budget,
                const expected_file* expected = nullptr);
