#include "logfile.h"

#include "qrncommon/charset.h"
#include "qrncommon/common.h"
#include "qrncommon/str.h"
#include "qrnlog/log.h"
#include "qrnregexp/literal_search.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

// One per thread, kept for the life of the thread; one byte more for a NUL
// after a full buffer.
char* read_buffer()
{
    thread_local std::unique_ptr<char[]> buffer;
    if (!buffer)
        buffer = std::make_unique<char[]>(READ_BUFFER_SIZE + 1);
    // The thread keeps ownership, and each call returns the same memory: its content lasts until
    // the next read into it.
    return buffer.get();
}

unsigned long long ull(std::uint64_t v)
{
    // Makes the argument fit %llu on platforms where std::uint64_t is unsigned long.
    return static_cast<unsigned long long>(v);
}

enum class record_outcome { accepted, refused };

// Whether the file still begins with the bytes it had when the list was
// made: truncated and written past that size again, it holds other lines.
bool head_unchanged(log_file& file, std::string_view head)
{
    // Without known first bytes there is nothing to compare, and the file passes as unchanged.
    if (head.empty())
        return true;
    std::string error;
    std::string now(head.size(), '\0');
    if (file.seek(0, &error) != SUCCEED)
        return false;
    // A failed or short read counts as changed. The read moves the file position, so the callers
    // must seek again before they go on reading.
    return file.read(now.data(), now.size(), &error) == static_cast<long long>(now.size()) &&
           now == head;
}

struct read_state {
    log_file& file;
    std::string_view head;  // the file's known first bytes, empty when none
    expected_verdict* verdict;  // none without an expected file
    std::uint64_t* lastlogsize;
    std::int32_t* mtime;
    std::int32_t* in_big_record;
    std::int32_t* incomplete;
    const log_check_target& target;
    check_budget& budget;
    text_encoding encoding;  // the target's, looked up once per file read
    // What every passing record contains, looked for in the raw bytes: empty
    // when the records are converted first, or nothing is required.
    literal_finder required;
    std::string converted;  // the record in UTF-8, its storage reused
};

// Filters one record and sends it; a record that does not pass counts as
// accepted for the position.
record_outcome send_record(read_state& s, char* record, std::size_t length,
                           std::uint64_t processed)
{
    const char* text = record;
    if (*s.target.encoding != '\0') {
        s.encoding.to_utf8(record, length, s.converted);
        text = s.converted.c_str();
    } else {
        record[length] = '\0';  // cut in place: the byte is the line end's
    }
    std::string output;
    if (filter_match_output(*s.target.regexps, text, s.target.pattern, 1,
                            s.target.output_template, &output) != SUCCEED)
        return record_outcome::accepted;
    if (s.target.store_log(s.target.server, s.target.port, s.target.hostname, s.target.key,
                           output.c_str(), &processed, s.mtime, 1) != SUCCEED)
        return record_outcome::refused;
    s.budget.send_left--;
    return record_outcome::accepted;
}

// Where the required literal next occurs in a buffer, searched from the
// start of a record onwards: the records before that place cannot pass.
struct literal_ahead {
    std::size_t at = 0;
    bool known = false;
};

// Whether the record [start, record_end) lacks what every passing record
// contains, so that filtering it would reject it.
bool cannot_pass(const read_state& s, const char* buffer, std::size_t start,
                 std::size_t record_end, std::size_t size, literal_ahead& ahead)
{
    if (s.required.empty())
        return false;
    if (!ahead.known || ahead.at < start) {
        const char* found = s.required.find(buffer + start, buffer + size);
        ahead.at = static_cast<std::size_t>(found - buffer);
        ahead.known = true;
    }
    return ahead.at + s.required.literal().size() > record_end;
}

// Analyses the records of one buffer that holds at least one line end.
// false when reading must stop (a limit reached or the buffer refusing).
bool read_lines(read_state& s, char* buffer, std::size_t size, std::uint64_t offset,
                const line_end_format& format, bool more_follows, line_end end)
{
    std::size_t start = 0;
    literal_ahead ahead;
    for (;;) {
        *s.incomplete = 0;
        if (s.budget.analyse_left <= 0 || s.budget.send_left <= 0)
            return false;
        const std::uint64_t processed = offset + end.next;
        if (*s.in_big_record) {
            // The rest of a large record whose beginning was already sent.
            *s.lastlogsize = processed;
            *s.in_big_record = 0;
        } else if (cannot_pass(s, buffer, start, end.record_end, size, ahead)) {
            s.budget.analyse_left--;
            *s.lastlogsize = processed;
        } else {
            const record_outcome outcome =
                send_record(s, buffer + start, end.record_end - start, processed);
            s.budget.analyse_left--;
            if (outcome == record_outcome::refused) {
                s.budget.buffer_full = true;
                return false;
            }
            *s.lastlogsize = processed;
        }
        start = end.next;
        if (!find_line_end(buffer, start, size, format, more_follows, &end))
            break;
    }
    if (start < size)
        *s.incomplete = 1;
    return true;
}

// A buffer without any line end, full: the beginning of a record longer
// than the buffer, analysed once; the rest of it is skipped.
bool read_large_record(read_state& s, char* buffer, std::uint64_t offset)
{
    const std::uint64_t processed = offset + READ_BUFFER_SIZE;
    if (*s.in_big_record) {
        *s.lastlogsize = processed;
        return true;
    }
    buffer[READ_BUFFER_SIZE] = '\0';
    {
        std::string shown;
        const char* text = buffer;
        if (*s.target.encoding != '\0') {
            shown = s.encoding.to_utf8(buffer, READ_BUFFER_SIZE);
            text = shown.c_str();
        }
        qrn_log(LVL_WARNING,
                "Logfile contains a large record: \"%.64s\" (showing only the first 64"
                " characters). Only the first 64 kB will be analyzed, the rest will be ignored"
                " while Quorin agent is running.",
                text);
    }
    const record_outcome outcome =
        send_record(s, buffer, READ_BUFFER_SIZE, processed);
    s.budget.analyse_left--;
    if (outcome == record_outcome::refused) {
        s.budget.buffer_full = true;
        return false;
    }
    *s.lastlogsize = processed;
    *s.in_big_record = 1;
    return true;
}

// Whether bytes just read at offset still belong to the file that was
// listed: truncated and written again while it is read, the same positions
// hold the new content's lines, which a later check reads from its start.
// Checked after the read, so no byte of the new content is taken.
bool still_the_same_file(read_state& s, const char* buffer, std::uint64_t offset,
                         std::size_t size)
{
    if (s.head.empty())
        return true;
    // The buffer itself begins with the file's first bytes here, so it is compared without another
    // read.
    if (offset == 0)
        return size >= s.head.size() && std::string_view(buffer, s.head.size()) == s.head;
    std::string error;
    // Comparing the head moved the file position. It is put back to the end of the bytes just
    // read, because after a large record the next read goes on from there with no seek of its own.
    return head_unchanged(s.file, s.head) && s.file.seek(offset + size, &error) == SUCCEED;
}

literal_finder required_in_raw_records(const log_check_target& target)
{
    if (*target.encoding != '\0')
        return {};
    return literal_finder(filter_required_literal(*target.regexps, target.pattern, 1));
}

int read_records(read_state& s)
{
    const line_end_format format = line_end_format_of(s.encoding.units());
    char* buffer = read_buffer();
    if (s.budget.analyse_left <= 0)
        return SUCCEED;
    std::string error;
    while (s.budget.send_left > 0) {
        const std::uint64_t offset = s.file.position();
        const long long got = s.file.read(buffer, READ_BUFFER_SIZE, &error);
        if (got < 0) {
            *s.in_big_record = 0;
            return FAIL;
        }
        if (got == 0)
            return SUCCEED;
        const auto size = static_cast<std::size_t>(got);
        const bool full = size == READ_BUFFER_SIZE;
        if (!still_the_same_file(s, buffer, offset, size)) {
            qrn_log(LVL_DEBUG, "%s() the file was truncated while it was read, left for the next"
                               " check", __func__);
            if (s.verdict != nullptr)
                *s.verdict = expected_verdict::cut_short;
            return SUCCEED;
        }

        line_end end;
        if (find_line_end(buffer, 0, size, format, full, &end)) {
            const bool go_on = read_lines(s, buffer, size, offset, format, full, end);
            if (s.file.seek(*s.lastlogsize, &error) != SUCCEED) {
                *s.in_big_record = 0;
                return FAIL;
            }
            if (!go_on)
                return SUCCEED;
        } else {
            *s.incomplete = 1;
            if (!full) {
                // An unterminated last record: read again once it is complete.
                *s.lastlogsize = offset;
                return SUCCEED;
            }
            if (!read_large_record(s, buffer, offset))
                return s.file.seek(*s.lastlogsize, &error) == SUCCEED ? SUCCEED : FAIL;
        }
        if (s.budget.analyse_left <= 0)
            return SUCCEED;
    }
    return SUCCEED;
}

}  // namespace

namespace {

template <typename Unit>
Unit load_unit(const void* p)
{
    Unit unit;
    std::memcpy(&unit, p, sizeof unit);
    return unit;
}

// The line-end search over units of two or four bytes, their width known to
// the compiler: each unit is one load and two comparisons.
template <typename Unit>
bool find_wide_line_end(const char* buffer, std::size_t from, std::size_t size,
                        const line_end_format& format, bool more_follows, line_end* found)
{
    constexpr std::size_t n = sizeof(Unit);
    const Unit lf = load_unit<Unit>(format.lf);
    const Unit cr = load_unit<Unit>(format.cr);
    for (std::size_t i = from; i + n <= size; i += n) {
        const Unit unit = load_unit<Unit>(buffer + i);
        if (unit == lf) {
            *found = {i, i + n};
            return true;
        }
        if (unit == cr) {
            if (i + 2 * n <= size) {
                *found = {i, load_unit<Unit>(buffer + i + n) == lf ? i + 2 * n : i + n};
                return true;
            }
            if (more_follows)
                return false;
            *found = {i, i + n};
            return true;
        }
    }
    return false;
}

}  // namespace

bool find_line_end(const char* buffer, std::size_t from, std::size_t size,
                   const line_end_format& format, bool more_follows, line_end* found)
{
    if (format.char_size == 1) {
        for (std::size_t i = find_line_byte(buffer, from, size); i < size; i++) {
            const char c = buffer[i];
            if (c == '\n') {
                *found = {i, i + 1};
                return true;
            }
            if (c == '\r') {
                if (i + 1 < size) {
                    *found = {i, buffer[i + 1] == '\n' ? i + 2 : i + 1};
                    return true;
                }
                if (more_follows)
                    return false;
                *found = {i, i + 1};
                return true;
            }
        }
        return false;
    }
    if (format.char_size == 2)
        return find_wide_line_end<std::uint16_t>(buffer, from, size, format, more_follows, found);
    return find_wide_line_end<std::uint32_t>(buffer, from, size, format, more_follows, found);
}

namespace {

bool same_file(const log_file_identity& a, const log_file_identity& b, int file_id_mode)
{
    // The upper half of the file id is compared in mode 2 only; in other modes a difference there
    // is ignored.
    return a.dev == b.dev && a.ino_lo == b.ino_lo && (file_id_mode != 2 || a.ino_hi == b.ino_hi);
}

// Opens the file expected under the name; *moved when the name now names
// another file or none (the file is then not open).
int open_expected(const char* filename, const expected_file& expected, log_file& file,
                  log_file_status* status, bool* moved)
{
    std::string error;
    if (file.open(filename, &error) != SUCCEED) {
        std::string gone;
        if (log_stat(filename, status, &gone) != SUCCEED) {
            *moved = true;  // renamed, and nothing under its name yet
            return SUCCEED;
        }
        qrn_log(LVL_WARNING, "cannot open '%s': %s", filename, error.c_str());
        return FAIL;
    }
    log_file_identity id;
    bool extended = false;
    if (file.status(status, &error) != SUCCEED ||
        file.identity(expected.file_id_mode, &id, &error, &extended) != SUCCEED) {
        qrn_log(LVL_WARNING, "cannot get file information for \"%s\": %s", filename,
                error.c_str());
        return FAIL;
    }
    *moved = expected.file_id_mode != 0 && !same_file(id, expected.id, expected.file_id_mode);
    return SUCCEED;
}

// Whether the open file is not the one listed any more, and why.
bool declined(const char* filename, log_file& file, const log_file_status& status, bool moved,
              std::uint64_t lastlogsize, const expected_file& expected)
{
    expected_verdict verdict = expected_verdict::as_listed;
    if (moved)
        verdict = expected_verdict::moved;
    else if (status.size < expected.size || (expected.read_before && status.size < lastlogsize) ||
             !head_unchanged(file, expected.head))
        verdict = expected_verdict::rewritten;  // what was read would not match its start
    if (expected.verdict != nullptr)
        *expected.verdict = verdict;
    if (verdict == expected_verdict::as_listed)
        return false;
    qrn_log(LVL_DEBUG, "%s() '%s' was %s meanwhile", __func__, filename,
            moved ? "renamed" : "truncated");
    return true;
}

// The file's first bytes now (at most head_limit), when it was listed
// shorter and has grown since; empty when they no longer begin with the
// listed ones.
void refresh_head(log_file& file, const log_file_status& status, const expected_file& expected)
{
    if (expected.fresh_head == nullptr || expected.head.size() >= expected.head_limit ||
        status.size <= expected.head.size())
        return;
    std::string error;
    std::string& fresh = *expected.fresh_head;
    fresh.assign(static_cast<std::size_t>(std::min<std::uint64_t>(status.size, expected.head_limit)),
                 '\0');
    if (file.seek(0, &error) != SUCCEED ||
        file.read(fresh.data(), fresh.size(), &error) != static_cast<long long>(fresh.size()) ||
        fresh.compare(0, expected.head.size(), expected.head) != 0)
        fresh.clear();
}

}  // namespace

int process_log(const char* filename, std::uint64_t* lastlogsize, std::int32_t* mtime,
                unsigned char* skip_existing, std::int32_t* in_big_record,
                std::int32_t* incomplete, const log_check_target& target, check_budget& budget,
                const expected_file* expected)
{
    qrn_log(LVL_DEBUG, "In %s() filename:'%s' lastlogsize:%llu mtime: %d", __func__, filename,
            ull(*lastlogsize), mtime != nullptr ? *mtime : 0);
    int ret = FAIL;
    std::string error;
    log_file_status status;
    log_file file;
    if (expected != nullptr) {
        bool moved = false;
        if (open_expected(filename, *expected, file, &status, &moved) != SUCCEED)
            return FAIL;
        if (declined(filename, file, status, moved, *lastlogsize, *expected))
            return SUCCEED;
        refresh_head(file, status, *expected);
    } else if (log_stat(filename, &status, &error) != SUCCEED) {
        qrn_log(LVL_WARNING, "cannot stat '%s': %s", filename, error.c_str());
        return FAIL;
    }
    if (mtime != nullptr)
        *mtime = status.mtime;
    if (status.size == *lastlogsize) {
        ret = SUCCEED;
    } else {
        if (!file.is_open() && file.open(filename, &error) != SUCCEED) {
            qrn_log(LVL_WARNING, "cannot open '%s': %s", filename, error.c_str());
            return FAIL;
        }
        std::uint64_t start = *lastlogsize;
        if (*skip_existing) {
            start = status.size;
            qrn_log(LVL_DEBUG, "skipping old data in filename:'%s' to lastlogsize:%llu", filename,
                    ull(start));
        }
        if (start > status.size)
            start = 0;  // truncated or replaced by a smaller file
        if (file.seek(start, &error) != SUCCEED) {
            qrn_log(LVL_WARNING, "cannot set position to %llu for '%s': %s", ull(start), filename,
                    error.c_str());
        } else {
            *lastlogsize = start;
            *skip_existing = 0;
            std::string_view head;
            if (expected != nullptr)
                head = expected->fresh_head != nullptr && !expected->fresh_head->empty()
                           ? std::string_view(*expected->fresh_head)
                           : expected->head;
            read_state s{file,       head,   expected != nullptr ? expected->verdict : nullptr,
                         lastlogsize, mtime, in_big_record,
                         incomplete,  target, budget,
                         text_encoding(target.encoding), required_in_raw_records(target),
                         {}};
            ret = read_records(s);
        }
    }
    if (file.is_open() && file.close(&error) != SUCCEED) {
        qrn_log(LVL_WARNING, "cannot close file '%s': %s", filename, error.c_str());
        ret = FAIL;
    }
    qrn_log(LVL_DEBUG, "End of %s() filename:'%s' lastlogsize:%llu mtime: %d ret:%s", __func__,
            filename, ull(*lastlogsize), mtime != nullptr ? *mtime : 0, result_code_name(ret));
    return ret;
}
