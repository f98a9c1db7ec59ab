// vfs.file.* items.

#include "qrnsysinfo/common/file.h"

#include "qrncommon/settings.h"
#include "qrnsysinfo/common/checksum.h"
#include "qrnsysinfo/common/common_items.h"
#include "qrnsysinfo/common/file_platform.h"
#include "qrnsysinfo/common/item_params.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t ENCODING_NAME_MAX = 31;

struct line_ends {
    std::size_t width;
    const char* cr;
    const char* lf;
};

// Character width and line-end bytes of an encoding (names without regard
// to case); every other name has 1-byte characters.
line_ends line_ends_of(const char* encoding)
{
    static const char* const utf16le[] = {"UNICODE", "UNICODELITTLE", "UTF-16", "UTF-16LE", "UTF16",
                                          "UTF16LE"};
    static const char* const utf16be[] = {"UNICODEBIG", "UNICODEFFFE", "UTF-16BE", "UTF16BE"};
    static const char* const utf32le[] = {"UTF-32", "UTF-32LE", "UTF32", "UTF32LE"};
    static const char* const utf32be[] = {"UTF-32BE", "UTF32BE"};
    std::string_view name = encoding != nullptr ? encoding : "";
    name = name.substr(0, ENCODING_NAME_MAX);
    auto in = [&](const auto& names) {
        for (std::string_view candidate : names) {
            if (candidate.size() == name.size() &&
                std::equal(name.begin(), name.end(), candidate.begin(),
                           [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; }))
                return true;
        }
        return false;
    };
    if (in(utf16le))
        return {2, "\r\0", "\n\0"};
    if (in(utf16be))
        return {2, "\0\r", "\0\n"};
    if (in(utf32le))
        return {4, "\r\0\0\0", "\n\0\0\0"};
    if (in(utf32be))
        return {4, "\0\0\0\r", "\0\0\0\n"};
    return {1, "\r", "\n"};
}

bool stat_file(const char* path, file_status& status)
{
    return read_file_status(path, status) == 0;
}

// Feeds the whole file to `sink` in blocks; false on an open or read error
// or when the item runs past Timeout.
template <typename Sink>
bool read_blocks(const char* path, Sink&& sink)
{
    item_stopwatch watch;
    file_descriptor file(open_file_read(path));
    if (!file.valid() || watch.exceeded(agent_config.timeout))
        return false;
    std::vector<unsigned char> block(FILE_BLOCK_SIZE);
    for (;;) {
        long n = read_file(file.get(), block.data(), block.size());
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (watch.exceeded(agent_config.timeout))
            return false;
        sink(block.data(), static_cast<std::size_t>(n));
    }
}

const char* single_file_param(const item_request& request, int max_params)
{
    if (request.param_count() > max_params)
        return nullptr;
    const char* path = request_param(request, 0);
    return is_empty_param(path) ? nullptr : path;
}

}  // namespace

long read_encoded_line(int fd, char* buffer, std::size_t size, const char* encoding)
{
    std::int64_t start = file_position(fd);
    if (start < 0)
        return -1;
    long got = read_file(fd, buffer, size);
    if (got <= 0)
        return got;

    const line_ends ends = line_ends_of(encoding);
    const std::size_t w = ends.width;
    const auto count = static_cast<std::size_t>(got);
    std::size_t length = 0;
    if (count >= w) {
        std::size_t i = 0;
        for (; i <= count - w; i += w) {
            if (std::memcmp(buffer + i, ends.lf, w) == 0) {
                length = i + w;
                break;
            }
            if (std::memcmp(buffer + i, ends.cr, w) == 0) {
                length = i + w;
                if (i + w <= count - w && std::memcmp(buffer + i + w, ends.lf, w) == 0)
                    length += w;
                break;
            }
        }
        if (length == 0)
            length = i;  // every whole character scanned
    }
    if (seek_file(fd, start + static_cast<std::int64_t>(length)) != 0)
        return -1;
    return static_cast<long>(length);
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

int vfs_file_contents_item(const item_request&, item_result&)
{
    return 1;
}

int vfs_file_regexp_item(const item_request&, item_result&)
{
    return 1;
}

int vfs_file_regmatch_item(const item_request&, item_result&)
{
    return 1;
}
