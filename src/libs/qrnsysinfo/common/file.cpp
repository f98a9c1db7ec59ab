// vfs.file.* items.

#include "qrnsysinfo/common/file.h"

#include "qrncommon/charset.h"
#include "qrnsysinfo/item.h"
#include "qrncommon/str.h"
#include "qrnregexp/regexp.h"
#include "qrnsysinfo/common/checksum.h"
#include "qrnsysinfo/common/common_items.h"
#include "qrnsysinfo/common/file_platform.h"
#include "qrnsysinfo/common/item_params.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::size_t ENCODING_NAME_MAX = 31;
constexpr std::uint64_t LINES_PER_CLOCK_READING = 256;

// Folds every errno into false. vfs_file_exists_item calls read_file_status itself because it has
// to tell ENOENT from other errors.
bool stat_file(const char* path, file_status& status)
{
    return read_file_status(path, status) == 0;
}

// Feeds the whole file to `sink` in blocks; false on an open or read error
// or when the item runs past Timeout.
template <typename Sink>
bool read_blocks(const char* path, Sink&& sink)
{
    // Started before the open, so a slow open counts against Timeout too.
    item_stopwatch watch;
    file_descriptor file(open_file_read(path));
    if (!file.valid() || watch.exceeded(item_config.timeout))
        return false;
    std::vector<unsigned char> buffer(FILE_READ_SIZE);
    for (;;) {
        long n = read_file(file.get(), buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        // One read is passed on in file order in pieces of at most FILE_BLOCK_SIZE: 40000 bytes go
        // out as 16384, 16384 and 7232. A false return can come after some pieces were fed, so the
        // caller must then drop what the sink gathered.
        for (long at = 0; at < n; at += static_cast<long>(FILE_BLOCK_SIZE)) {
            if (watch.exceeded(item_config.timeout))
                return false;
            sink(buffer.data() + at, std::min<std::size_t>(FILE_BLOCK_SIZE, static_cast<std::size_t>(n - at)));
        }
    }
}

std::string encoding_param(const item_request& request, int index)
{
    const char* encoding = request_param(request, index);
    return encoding != nullptr ? std::string(encoding).substr(0, ENCODING_NAME_MAX) : std::string();
}

// A converted line as text: it ends at its first zero byte.
void append_text(std::string& out, const std::string& converted)
{
    // Going through c_str() drops everything from the zero byte on, the line's own end included.
    out.append(converted.c_str());
}

// The line range and the test applied to each line of vfs.file.regexp and
// vfs.file.regmatch; `test` returns true when the line settles the value.
template <typename LineTest>
int scan_lines(const item_request& request, int max_params, LineTest&& test)
{
    item_stopwatch watch;
    if (request.param_count() > max_params)
        return 1;
    const char* path = request_param(request, 0);
    const char* pattern = request_param(request, 1);
    // The callers' lambdas captured the pattern before this check; they run only after it, so they
    // never see a null or empty one.
    if (is_empty_param(path) || is_empty_param(pattern))
        return 1;
    std::string encoding = encoding_param(request, 2);
    std::uint64_t start = 0;
    // Without an end parameter the scan runs to the last line a 32-bit number can name, in
    // practice the end of the file.
    std::uint64_t end = UINT32_MAX;
    const char* start_text = request_param(request, 3);
    const char* end_text = request_param(request, 4);
    if ((!is_empty_param(start_text) && !parse_number_param(start_text, 0, UINT32_MAX, start)) ||
        (!is_empty_param(end_text) && !parse_number_param(end_text, 0, UINT32_MAX, end)) || start > end)
        return 1;

    file_descriptor file(open_file_read(path));
    if (!file.valid() || watch.exceeded(item_config.timeout))
        return 1;
    const text_encoding converter(encoding.c_str());
    encoded_line_reader reader(file.get(), converter.units());
    std::uint64_t number = 0;
    const char* bytes;
    std::string line;
    long n;
    while ((n = reader.read_encoded_line(&bytes)) > 0) {
        // The clock is read every few hundred lines: under Wine a reading
        // costs as much as testing a line.
        if (number % LINES_PER_CLOCK_READING == 0 && watch.exceeded(item_config.timeout))
            return 1;
        if (++number < start)
            continue;
        converter.to_utf8(bytes, static_cast<std::size_t>(n), line);
        line.resize(text_length(line.data(), line.size()));
        trim_right(line, "\r\n");
        if (test(line) || number >= end)
            return 0;
    }
    // Reaching the end of the file without a settled value is still a success; the caller then
    // answers with its initial value.
    return n < 0 ? 1 : 0;
}

// Null stands for too many parameters or a missing path, so callers check it before touching the
// file.
const char* single_file_param(const item_request& request, int max_params)
{
    if (request.param_count() > max_params)
        return nullptr;
    const char* path = request_param(request, 0);
    return is_empty_param(path) ? nullptr : path;
}

}  // namespace

// Twice the line size leaves room behind the unread bytes: fill() keeps fewer than size of them
// when it reads, so each read can ask for more than size bytes.
encoded_line_reader::encoded_line_reader(int fd, const encoding_units& units, std::size_t size)
    : fd_(fd), ends_(line_end_format_of(units)), size_(size), buffer_(2 * size)
{
}

long encoded_line_reader::read_encoded_line(const char** line)
{
    if (!fill())
        return -1;
    const char* p = buffer_.data() + start_;
    // The count is capped at size_ even when more is buffered; this is what splits overlong lines.
    // With nothing left the length is 0, which callers take as the end.
    const std::size_t length = line_length(p, std::min(end_ - start_, size_));
    *line = p;
    start_ += length;
    return static_cast<long>(length);
}

bool encoded_line_reader::fill()
{
    if (end_ - start_ >= size_ || at_end_)
        return true;
    // Moves the unread bytes to the front, which invalidates the pointer handed out by the
    // previous call. With the default size and 10000 bytes unread, the next read may fetch up to
    // 121072. Short reads are repeated until size_ bytes are there, so a line is not cut merely
    // because a read returned little.
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
    while (end_ < size_) {
        const long got = read_file(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (got < 0)
            return false;
        if (got == 0) {
            at_end_ = true;
            break;
        }
        end_ += static_cast<std::size_t>(got);
    }
    return true;
}

// Up to and with the first line end among count bytes, or every whole
// character of them.
std::size_t encoded_line_reader::line_length(const char* p, std::size_t count) const
{
    const std::size_t w = ends_.char_size;
    if (w == 1) {
        const std::size_t i = find_line_byte(p, 0, count);
        if (i == count)
            return count;
        // A carriage return and line feed together make one line end: for "a\r\nb" i is 1 and the
        // length 3. The bound keeps p[i + 1] inside the counted bytes.
        const bool pair = p[i] == '\r' && i + 1 < count && p[i + 1] == '\n';
        return i + (pair ? 2 : 1);
    }
    // Needed before the loop, because count - w is unsigned and would wrap around.
    if (count < w)
        return 0;
    std::size_t i = 0;
    // Steps by whole characters, so a byte that looks like a line end inside a wider character is
    // not taken for one. With w 2 and 7 bytes without a line end, i stops at 6 and the odd byte
    // stays unread.
    for (; i <= count - w; i += w) {
        if (unit_equals(p + i, ends_.lf, w))
            return i + w;
        if (unit_equals(p + i, ends_.cr, w)) {
            if (i + w <= count - w && unit_equals(p + i + w, ends_.lf, w))
                return i + 2 * w;
            return i + w;
        }
    }
    return i;
}

int vfs_file_size_item(const item_request& request, item_result& result)
{
    const char* path = single_file_param(request, 1);
    file_status status;
    if (path == nullptr || !stat_file(path, status))
        return 1;
    set_result_uint64(result, status.size);
    return 0;
}

int vfs_file_time_item(const item_request& request, item_result& result)
{
    const char* path = single_file_param(request, 2);
    if (path == nullptr)
        return 1;
    const char* mode = request_param(request, 1);
    // The mode picks the member before the file is touched, so an unknown mode fails without any
    // file access.
    std::int64_t file_status::*field = nullptr;
    if (is_empty_param(mode) || std::strcmp(mode, "modify") == 0)
        field = &file_status::modify_time;
    else if (std::strcmp(mode, "access") == 0)
        field = &file_status::access_time;
    else if (std::strcmp(mode, "change") == 0)
        field = &file_status::change_time;
    else
        return 1;
    file_status status;
    if (!stat_file(path, status))
        return 1;
    set_result_uint64(result, static_cast<std::uint64_t>(status.*field));
    return 0;
}

int vfs_file_exists_item(const item_request& request, item_result& result)
{
    const char* path = single_file_param(request, 1);
    if (path == nullptr)
        return 1;
    file_status status;
    int error = read_file_status(path, status);
    // A file that does not exist is a valid answer of 0, as is a directory; any other error leaves
    // the question open and fails the item.
    if (error != 0 && error != ENOENT)
        return 1;
    set_result_uint64(result, error == 0 && status.is_regular ? 1 : 0);
    return 0;
}

int vfs_file_md5sum_item(const item_request& request, item_result& result)
{
    const char* path = single_file_param(request, 1);
    md5_digest digest;
    if (path == nullptr ||
        !read_blocks(path, [&](const unsigned char* data, std::size_t n) { digest.update(data, n); }))
        return 1;
    // Room for 32 digits and the closing zero. The digest is finished only after the whole file
    // was fed.
    char hex[33];
    md5_hex(digest.finish(), hex);
    set_result_string(result, hex);
    return 0;
}

int vfs_file_cksum_item(const item_request& request, item_result& result)
{
    const char* path = single_file_param(request, 1);
    cksum_crc crc;
    if (path == nullptr ||
        !read_blocks(path, [&](const unsigned char* data, std::size_t n) { crc.update(data, n); }))
        return 1;
    set_result_uint64(result, crc.finish());
    return 0;
}

int vfs_file_contents_item(const item_request& request, item_result& result)
{
    item_stopwatch watch;
    const char* path = single_file_param(request, 2);
    file_status status;
    // The size is checked before opening, so a file above 65536 bytes is refused rather than cut.
    if (path == nullptr || !stat_file(path, status) || watch.exceeded(item_config.timeout) ||
        status.size > FILE_LINE_BUFFER_SIZE)
        return 1;
    file_descriptor file(open_file_read(path));
    if (!file.valid() || watch.exceeded(item_config.timeout))
        return 1;

    std::string encoding = encoding_param(request, 1);
    const text_encoding converter(encoding.c_str());
    encoded_line_reader reader(file.get(), converter.units());
    std::string text;
    std::size_t total = 0;
    const char* line;
    long n;
    while ((n = reader.read_encoded_line(&line)) > 0) {
        // Counts bytes as read from the file, not the converted text, to compare with the same
        // limit as the status size.
        total += static_cast<std::size_t>(n);
        // More than the status promised: the file grew while it was read.
        if (watch.exceeded(item_config.timeout) || total > FILE_LINE_BUFFER_SIZE)
            return 1;
        append_text(text, converter.to_utf8(line, static_cast<std::size_t>(n)));
    }
    if (n < 0)
        return 1;
    trim_right(text, "\r\n");
    set_result_text(result, std::move(text));
    return 0;
}

int vfs_file_regexp_item(const item_request& request, item_result& result)
{
    const char* pattern = request_param(request, 1);
    const char* output = request_param(request, 5);
    std::string value;
    // The scan stops at the first line that yields a value; without one the item succeeds with an
    // empty string. The sixth parameter is the output template, which regmatch does not take.
    int rc = scan_lines(request, 6, [&](const std::string& line) {
        std::optional<std::string> found = regex_substitute(line.c_str(), pattern, output);
        if (found)
            value = std::move(*found);
        return found.has_value();
    });
    if (rc == 0)
        set_result_string(result, std::move(value));
    return rc;
}

int vfs_file_regmatch_item(const item_request& request, item_result& result)
{
    const char* pattern = request_param(request, 1);
    bool matched = false;
    // matched holds the result of the last line tested. As a match ends the scan, it is true at
    // the end exactly when some tested line matched.
    int rc = scan_lines(request, 5, [&](const std::string& line) {
        matched = regex_match(line.c_str(), pattern).has_value();
        return matched;
    });
    if (rc == 0)
        set_result_uint64(result, matched ? 1 : 0);
    return rc;
}
