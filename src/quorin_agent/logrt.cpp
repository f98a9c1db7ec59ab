#include "logrt.h"

#include "logrt_platform.h"

#include "qrncommon/common.h"
#include "qrnlog/log.h"
#include "qrnregexp/regexp.h"
#include "qrnsysinfo/common/checksum.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t MAX_DIRECTORY_LENGTH = 260;
constexpr std::size_t MAX_ERROR_LENGTH = 2047;

unsigned long long ull(std::uint64_t v)
{
    return static_cast<unsigned long long>(v);
}

bool is_directory(const std::string& path)
{
    log_file_status status;
    std::string error;
    return log_stat(path.c_str(), &status, &error) == SUCCEED && status.directory;
}

enum class head_read { done, cut, failed };

// The file's first `size` bytes, through an open file; `cut` when the file
// was truncated meanwhile.
head_read read_head(log_file& file, const char* filename, std::uint64_t size, std::string* head)
{
    std::string error;
    if (file.seek(0, &error) != SUCCEED) {
        qrn_log(LVL_WARNING, "cannot set position to 0 for file \"%s\": %s", filename,
                error.c_str());
        return head_read::failed;
    }
    head->assign(static_cast<std::size_t>(size), '\0');
    const long long got = file.read(head->data(), head->size(), &error);
    if (got < 0) {
        qrn_log(LVL_WARNING, "cannot read %llu bytes from file \"%s\": %s", ull(size), filename,
                error.c_str());
        return head_read::failed;
    }
    return got == static_cast<long long>(size) ? head_read::done : head_read::cut;
}

int file_id_mode_of(const char* path, int* mode)
{
    std::string fs_name, error;
    bool volume_path_failed = false;
    if (log_file_id_mode(path, mode, &fs_name, &error, &volume_path_failed) != SUCCEED) {
        qrn_log(LVL_WARNING,
                volume_path_failed ? "cannot get volume mount point for \"%s\": %s"
                                   : "cannot get volume information for \"%s\": %s",
                path, error.c_str());
        return FAIL;
    }
    qrn_log(LVL_DEBUG, "log files reside on '%s' file system", fs_name.c_str());
    return SUCCEED;
}

std::array<unsigned char, 16> md5_of(const std::string& bytes, std::size_t size)
{
    md5_digest digest;
    digest.update(reinterpret_cast<const unsigned char*>(bytes.data()), size);
    return digest.finish();
}

void set_head(logfile_entry& f, std::string head)
{
    f.head = std::move(head);
    f.md5size = static_cast<std::int32_t>(f.head.size());
    f.size = std::max<std::uint64_t>(f.size, f.head.size());
    const auto digest = md5_of(f.head, f.head.size());
    std::memcpy(f.md5buf, digest.data(), digest.size());
}

// By time, and within a second by the moment of the last write: several
// rotations in one second would otherwise sort by name, and app.log.1 would
// come before the older app.log.2. Files written in the same clock tick (a
// copy and its truncated original) sort by name, the name a rotated name
// begins with (the file written to) last.
bool sorted_before(const logfile_entry& a, const logfile_entry& b)
{
    if (a.mtime != b.mtime)
        return a.mtime < b.mtime;
    if (a.mtime_ns != b.mtime_ns)
        return a.mtime_ns < b.mtime_ns;
    const std::string_view x(a.filename), y(b.filename);
    if (x.size() != y.size() && x.substr(0, std::min(x.size(), y.size())) ==
                                    y.substr(0, std::min(x.size(), y.size())))
        return x.size() > y.size();
    return x < y;
}

// Size, time, hash and identity of every entry, all from the one open file
// (its name may name another file than at the scan); FAIL for the whole
// list on any error.
int complete_entries(std::vector<logfile_entry>& files, int file_id_mode)
{
    for (logfile_entry& f : files) {
        const char* name = f.filename.c_str();
        std::string error;
        log_file file;
        if (file.open(name, &error) != SUCCEED) {
            qrn_log(LVL_WARNING, "cannot open \"%s\"': %s", name, error.c_str());
            return FAIL;
        }
        log_file_status status;
        log_file_identity id;
        bool extended = false;
        if (file.identity(file_id_mode, &id, &error, &extended) != SUCCEED) {
            qrn_log(LVL_WARNING,
                    extended ? "cannot get extended file information for \"%s\": %s"
                             : "cannot get file information for \"%s\": %s",
                    name, error.c_str());
            return FAIL;
        }
        // A file truncated between its size and its first bytes is taken
        // again at its new size.
        head_read got = head_read::cut;
        for (int attempt = 0; attempt < 3 && got == head_read::cut; attempt++) {
            if (file.status(&status, &error) != SUCCEED) {
                qrn_log(LVL_WARNING, "cannot get file information for \"%s\": %s", name,
                        error.c_str());
                return FAIL;
            }
            f.size = status.size;
            f.mtime = status.mtime;
            f.mtime_ns = status.mtime_ns;
            f.md5size = static_cast<std::int32_t>(std::min<std::uint64_t>(f.size, MAX_MD5_SIZE));
            got = read_head(file, name, static_cast<std::uint64_t>(f.md5size), &f.head);
        }
        if (got != head_read::done) {
            if (got == head_read::cut)
                qrn_log(LVL_WARNING, "cannot read %d bytes from file \"%s\": short read",
                        f.md5size, name);
            return FAIL;
        }
        const auto digest = md5_of(f.head, f.head.size());
        std::memcpy(f.md5buf, digest.data(), digest.size());
        f.dev = id.dev;
        f.ino_lo = id.ino_lo;
        f.ino_hi = id.ino_hi;
        if (file.close(&error) != SUCCEED) {
            qrn_log(LVL_WARNING, "cannot close file '%s': %s", name, error.c_str());
            return FAIL;
        }
    }
    std::stable_sort(files.begin(), files.end(), sorted_before);
    return SUCCEED;
}

// Whether the file may be one the previous check listed: by its name, or,
// renamed since, by the time and size it had then (a file written since is
// newer than anything read before).
bool known(const std::vector<logfile_entry>& old_files, const std::string& path,
           const log_file_status& status)
{
    return std::any_of(old_files.begin(), old_files.end(), [&](const logfile_entry& f) {
        return f.filename == path || (f.mtime == status.mtime && f.size == status.size);
    });
}

bool has_identity(const logfile_entry& f, const log_file_identity& id, int file_id_mode)
{
    return f.dev == id.dev && f.ino_lo == id.ino_lo && (file_id_mode != 2 || f.ino_hi == id.ino_hi);
}

// A file the previous check listed, renamed and grown since, has a new name
// and a new size, and it may still be older than the item's time (written
// to in the same second as a newer file that was read): it is recognised by
// its identity and its first bytes. Only such a file is opened.
bool renamed_and_grown(const std::vector<logfile_entry>& old_files, const std::string& path,
                       const log_file_status& status, int file_id_mode)
{
    auto may_be = [&](const logfile_entry& o) {
        return o.md5size >= 0 && o.size < status.size && o.mtime <= status.mtime;
    };
    if (file_id_mode == 0 || std::none_of(old_files.begin(), old_files.end(), may_be))
        return false;
    log_file file;
    log_file_identity id;
    std::string error;
    bool extended = false;
    if (file.open(path.c_str(), &error) != SUCCEED ||
        file.identity(file_id_mode, &id, &error, &extended) != SUCCEED)
        return false;
    for (const logfile_entry& o : old_files) {
        if (!may_be(o) || !has_identity(o, id, file_id_mode))
            continue;
        std::string head;
        return read_head(file, path.c_str(), o.head.size(), &head) == head_read::done &&
               head == o.head;
    }
    return false;
}

int make_logrt_list(const char* filename, std::int32_t mtime,
                    const std::vector<logfile_entry>& old_files, bool report_empty,
                    std::vector<logfile_entry>& files, int* file_id_mode)
{
    std::string directory, format;
    if (split_filename(filename, &directory, &format) != SUCCEED) {
        qrn_log(LVL_WARNING, "filename '%s' does not contain a valid directory and/or format",
                filename);
        return FAIL;
    }
    compiled_regex name_pattern;
    std::string error;
    if (name_pattern.compile(format.c_str(), REGEX_NOSUB, &error) != SUCCEED) {
        if (error.size() > MAX_ERROR_LENGTH)
            error.resize(MAX_ERROR_LENGTH);
        qrn_log(LVL_WARNING,
                "Cannot compile a regexp describing filename pattern '%s' for a logrt[] item."
                " Error: %s",
                format.c_str(), error.c_str());
        return FAIL;
    }
    std::vector<std::string> names;
    std::string close_error;
    if (log_list_directory(directory.c_str(), &names, &error, &close_error) != SUCCEED) {
        if (close_error.empty())
            qrn_log(LVL_WARNING, "cannot open directory \"%s\" for reading: %s", directory.c_str(),
                    error.c_str());
        else
            qrn_log(LVL_WARNING, "cannot close the find directory handle for '%s': %s",
                    directory.c_str(), close_error.c_str());
        return FAIL;
    }
    if (file_id_mode_of(directory.c_str(), file_id_mode) != SUCCEED)
        return FAIL;
    for (const std::string& name : names) {
        const std::string path = directory + name;
        log_file_status status;
        if (log_stat(path.c_str(), &status, &error) != SUCCEED) {
            qrn_log(LVL_DEBUG, "cannot process entry '%s': %s", path.c_str(), error.c_str());
            continue;
        }
        // Files older than the one read last are old rotations, left out;
        // but not one the previous check listed: it would come back later
        // as a new file and be read again (a copy taken by copy-and-truncate
        // is newer than its original, and the time of the file read last
        // goes back when an older file is read after a newer one).
        if (status.regular &&
            (status.mtime >= mtime || known(old_files, path, status) ||
             renamed_and_grown(old_files, path, status, *file_id_mode)) &&
            name_pattern.execute(name.c_str()))
            add_logfile(files, path.c_str(), status.mtime, status.size);
    }
    if (files.empty() && report_empty)
        qrn_log(LVL_WARNING,
                "there are no files matching \"%s\" in \"%s\" or insufficient access rights",
                format.c_str(), directory.c_str());
    return SUCCEED;
}

int make_log_list(const char* filename, std::vector<logfile_entry>& files, int* file_id_mode)
{
    log_file_status status;
    std::string error;
    if (log_stat(filename, &status, &error) != SUCCEED) {
        qrn_log(LVL_WARNING, "cannot stat '%s': %s", filename, error.c_str());
        return FAIL;
    }
    if (!status.regular) {
        qrn_log(LVL_WARNING, "'%s' is not a regular file, it cannot be used in log[] item",
                filename);
        return FAIL;
    }
    add_logfile(files, filename, status.mtime, status.size);
    return file_id_mode_of(filename, file_id_mode);
}

// Whether new_file starts with the bytes old_file was hashed over: 1 or 0.
int same_head(const logfile_entry& old_file, const logfile_entry& new_file)
{
    if (old_file.md5size == -1 || new_file.md5size == -1 || old_file.md5size > new_file.md5size)
        return 0;
    if (old_file.md5size == new_file.md5size)
        return std::memcmp(old_file.md5buf, new_file.md5buf, sizeof old_file.md5buf) == 0 ? 1 : 0;
    if (old_file.md5size == 0)
        return 1;
    if (new_file.head.size() < static_cast<std::size_t>(old_file.md5size))
        return 0;
    const auto digest = md5_of(new_file.head, static_cast<std::size_t>(old_file.md5size));
    return std::memcmp(old_file.md5buf, digest.data(), digest.size()) == 0 ? 1 : 0;
}

bool same_identity(const logfile_entry& a, const logfile_entry& b, int file_id_mode)
{
    return a.dev == b.dev && a.ino_lo == b.ino_lo && (file_id_mode != 2 || a.ino_hi == b.ino_hi);
}

int mapped_new(const std::vector<char>& old2new, int row, int new_num)
{
    for (int j = 0; j < new_num; j++) {
        if (old2new[static_cast<std::size_t>(row * new_num + j)] == '1')
            return j;
    }
    return -1;
}

bool column_mapped(const std::vector<char>& old2new, int col, int old_num, int new_num)
{
    for (int i = 0; i < old_num; i++) {
        if (old2new[static_cast<std::size_t>(i * new_num + col)] == '1')
            return true;
    }
    return false;
}

// An old entry read from and hashed that no new file maps to: gone or
// truncated, perhaps with a copy of it among the new files.
bool read_and_unmapped(const logfile_entry& o, const std::vector<char>& old2new, int row,
                       int new_num)
{
    return o.processed_size != 0 && o.md5size > 0 && mapped_new(old2new, row, new_num) == -1;
}

// A file copied by copy-and-truncate rotation gets a new identity, so the
// matrix calls it a new file and everything already read would be read
// again. A new file that no old file maps to, whose identity is not that of
// an old file that is gone or was truncated (no longer mapped), whose first
// bytes are that file's and that holds at least what was read of it, is
// that old file's copy.
void map_copies(std::vector<char>& old2new, const std::vector<logfile_entry>& old_files,
                const std::vector<logfile_entry>& new_files, int file_id_mode)
{
    const int old_num = static_cast<int>(old_files.size());
    const int new_num = static_cast<int>(new_files.size());
    for (int i = 0; i < old_num; i++) {
        const logfile_entry& o = old_files[static_cast<std::size_t>(i)];
        if (!read_and_unmapped(o, old2new, i, new_num))
            continue;
        for (int j = 0; j < new_num; j++) {
            const logfile_entry& n = new_files[static_cast<std::size_t>(j)];
            if (column_mapped(old2new, j, old_num, new_num) || n.size < o.processed_size)
                continue;
            // The old file itself, truncated and written again, is no copy.
            // (Another old file's identity may be one the system reused.)
            if (file_id_mode != 0 && same_identity(o, n, file_id_mode))
                continue;
            if (same_head(o, n) == 1) {
                qrn_log(LVL_DEBUG, "process_logrt(): '%s' is a copy of '%s'", n.filename.c_str(),
                        o.filename.c_str());
                old2new[static_cast<std::size_t>(i * new_num + j)] = '1';
                break;
            }
        }
    }
}

// Whether the new file j is mapped by its own old entry: a copy listed
// before, while it was still being written.
bool mapped_by_itself(const std::vector<char>& old2new, const std::vector<logfile_entry>& old_files,
                      const std::vector<logfile_entry>& new_files, int j, int file_id_mode)
{
    const int new_num = static_cast<int>(new_files.size());
    for (std::size_t i = 0; i < old_files.size(); i++) {
        if (old2new[i * static_cast<std::size_t>(new_num) + static_cast<std::size_t>(j)] == '1' &&
            same_identity(old_files[i], new_files[static_cast<std::size_t>(j)], file_id_mode))
            return true;
    }
    return false;
}

// A copy listed while it was being written (empty, or part of its
// original) is its own file from then on, read from where it was. Once the
// original is gone or truncated, what was read of the original has been
// read of the copy too.
void catch_up_copies(const std::vector<char>& old2new, const std::vector<logfile_entry>& old_files,
                     std::vector<logfile_entry>& new_files, int file_id_mode)
{
    if (file_id_mode == 0)
        return;
    const int old_num = static_cast<int>(old_files.size());
    const int new_num = static_cast<int>(new_files.size());
    for (int i = 0; i < old_num; i++) {
        const logfile_entry& o = old_files[static_cast<std::size_t>(i)];
        if (!read_and_unmapped(o, old2new, i, new_num))
            continue;
        for (int j = 0; j < new_num; j++) {
            logfile_entry& n = new_files[static_cast<std::size_t>(j)];
            if (n.processed_size >= o.processed_size || n.size < o.processed_size ||
                same_identity(o, n, file_id_mode) ||
                !mapped_by_itself(old2new, old_files, new_files, j, file_id_mode))
                continue;
            if (same_head(o, n) == 1) {
                qrn_log(LVL_DEBUG, "process_logrt(): '%s' is a copy of '%s'", n.filename.c_str(),
                        o.filename.c_str());
                n.processed_size = o.processed_size;
            }
        }
    }
}

// A copy taken while its original is still there and not yet truncated
// (the moment between the copy and the truncation, or while the copy is
// being written) holds a prefix of the original, which is read on: the
// copy is read as far as the original is.
struct prefix_copy {
    int copy;
    int original;
    std::uint64_t before;  // the copy's position before this check read anything
};

bool has_old_identity(const std::vector<logfile_entry>& old_files, const logfile_entry& f,
                      int file_id_mode)
{
    return std::any_of(old_files.begin(), old_files.end(),
                       [&](const logfile_entry& o) { return same_identity(o, f, file_id_mode); });
}

std::vector<prefix_copy> find_prefix_copies(const std::vector<char>& old2new,
                                            const std::vector<logfile_entry>& old_files,
                                            const std::vector<logfile_entry>& new_files,
                                            int file_id_mode)
{
    std::vector<prefix_copy> copies;
    if (file_id_mode == 0)
        return copies;
    const int old_num = static_cast<int>(old_files.size());
    const int new_num = static_cast<int>(new_files.size());
    // Of two files holding the same bytes one is read and the other follows
    // it, never both deferred.
    std::vector<char> role(static_cast<std::size_t>(new_num), 0);  // 1 copy, 2 original
    for (int j = 0; j < new_num; j++) {
        const logfile_entry& n = new_files[static_cast<std::size_t>(j)];
        if (n.md5size < 0 || role[static_cast<std::size_t>(j)] != 0 ||
            (column_mapped(old2new, j, old_num, new_num) &&
             (n.processed_size >= n.size ||
              !mapped_by_itself(old2new, old_files, new_files, j, file_id_mode))))
            continue;
        for (int k = 0; k < new_num; k++) {
            const logfile_entry& m = new_files[static_cast<std::size_t>(k)];
            // The original was listed before, is at least as long as the
            // copy, and the copy begins with its bytes.
            if (k == j || role[static_cast<std::size_t>(k)] == 1 || m.size < n.size ||
                same_identity(n, m, file_id_mode) || !has_old_identity(old_files, m, file_id_mode))
                continue;
            if (same_head(n, m) == 1) {
                copies.push_back({j, k, n.processed_size});
                role[static_cast<std::size_t>(j)] = 1;
                role[static_cast<std::size_t>(k)] = 2;
                break;
            }
        }
    }
    return copies;
}

void log_list(const std::vector<logfile_entry>& files)
{
    if (files.empty()) {
        qrn_log(LVL_DEBUG, "   file list empty");
        return;
    }
    int nr = 0;
    for (const logfile_entry& f : files) {
        const unsigned char* m = f.md5buf;
        qrn_log(LVL_DEBUG,
                "   nr:%d filename:'%s' mtime:%d size:%llu processed_size:%llu seq:%d"
                " incomplete:%d dev:%llu ino_hi:%llu ino_lo:%llu md5size:%d"
                " md5buf:%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x",
                nr++, f.filename.c_str(), f.mtime, ull(f.size), ull(f.processed_size), f.seq,
                f.incomplete, ull(f.dev), ull(f.ino_hi), ull(f.ino_lo), f.md5size, m[0], m[1],
                m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13], m[14],
                m[15]);
    }
}

int make_list(int is_logrt, const char* filename, const log_item_state& item, bool report_empty,
              std::vector<logfile_entry>& files, int* file_id_mode)
{
    files.clear();
    int rc = is_logrt ? make_logrt_list(filename, *item.mtime, *item.logfiles, report_empty, files,
                                        file_id_mode)
                      : make_log_list(filename, files, file_id_mode);
    if (rc == SUCCEED)
        rc = complete_entries(files, *file_id_mode);
    return rc;
}

bool same_listing(const std::vector<logfile_entry>& a, const std::vector<logfile_entry>& b,
                  int file_id_mode)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); i++) {
        auto same = [&](const logfile_entry& e) {
            return e.filename == a[i].filename && same_identity(e, a[i], file_id_mode);
        };
        if (std::none_of(b.begin(), b.end(), same))
            return false;
    }
    return true;
}

enum class list_result { listed, failed, rotating };

// Files are listed by name and then opened by name, so a rotation during
// the scan pairs names with other files and misses one that moved to a new
// name. A list is taken as it is only when a second scan finds the same
// names naming the same files; while the files keep turning, the check
// reads nothing and the next one tries again.
list_result make_consistent_list(int is_logrt, const char* filename, const log_item_state& item,
                                 std::vector<logfile_entry>& files, int* file_id_mode)
{
    constexpr int ATTEMPTS = 3;
    std::vector<logfile_entry> again;
    for (int attempt = 0; attempt < ATTEMPTS; attempt++) {
        if (make_list(is_logrt, filename, item, attempt == 0, files, file_id_mode) != SUCCEED)
            return list_result::failed;
        int mode = *file_id_mode;
        if (make_list(is_logrt, filename, item, false, again, &mode) != SUCCEED)
            return list_result::failed;
        if (mode == *file_id_mode && (mode == 0 || same_listing(files, again, mode)))
            return list_result::listed;
    }
    qrn_log(LVL_DEBUG, "%s() the files of '%s' were rotated while they were listed; the next"
                       " check reads them", __func__, filename);
    return list_result::rotating;
}

}  // namespace

int split_filename(const char* filename, std::string* directory, std::string* format)
{
    qrn_log(LVL_DEBUG, "In %s() filename:'%s'", __func__, filename != nullptr ? filename : "NULL");
    if (filename == nullptr || *filename == '\0') {
        qrn_log(LVL_WARNING, "cannot split empty path");
        return FAIL;
    }
    const std::string_view path(filename);
    for (std::size_t end = path.size(); end > 0;) {
        const std::size_t at = path.rfind(LOG_PATH_SEPARATOR, end - 1);
        if (at == std::string_view::npos)
            break;
        qrn_log(LVL_DEBUG, "%s() %s", __func__, filename);
        qrn_log(LVL_DEBUG, "%s() %*s", __func__, static_cast<int>(at + 1), "^");
        if (at + 1 == path.size()) {
            qrn_log(LVL_DEBUG, "%s() cannot proceed: delimiter is out of range", __func__);
            qrn_log(LVL_WARNING, "cannot split '%s'", filename);
            return FAIL;
        }
        std::string dir(path.substr(0, at + 1));
        if (dir.size() >= MAX_DIRECTORY_LENGTH) {
            qrn_log(LVL_WARNING, "cannot proceed: directory path is too long");
            return FAIL;
        }
        if (is_directory(dir) || is_directory(dir.substr(0, dir.size() - 1))) {
            *directory = std::move(dir);
            *format = std::string(path.substr(at + 1));
            qrn_log(LVL_DEBUG, "End of %s():%s directory:'%s' format:'%s'", __func__,
                    result_code_name(SUCCEED), directory->c_str(), format->c_str());
            return SUCCEED;
        }
        qrn_log(LVL_DEBUG, "cannot find directory '%s'", dir.c_str());
        end = at;
    }
    qrn_log(LVL_DEBUG, "End of %s():%s directory:'' format:''", __func__, result_code_name(FAIL));
    return FAIL;
}

void add_logfile(std::vector<logfile_entry>& logfiles, const char* filename, std::int32_t mtime,
                 std::uint64_t size)
{
    qrn_log(LVL_DEBUG, "In %s() filename:'%s' mtime:%d size:%llu", __func__, filename, mtime,
            ull(size));
    auto at = logfiles.begin();
    for (; at != logfiles.end(); ++at) {
        if (at->mtime > mtime)
            break;
        if (at->mtime == mtime) {
            const int order = std::strcmp(at->filename.c_str(), filename);
            if (order == 0) {
                qrn_log(LVL_WARNING, "%s() file '%s' already added", __func__, filename);
                return;
            }
            if (order > 0)
                break;
        }
    }
    logfile_entry entry;
    entry.filename = filename;
    entry.mtime = mtime;
    entry.size = size;
    logfiles.insert(at, std::move(entry));
}

int is_same_file(const logfile_entry& old_file, const logfile_entry& new_file, int file_id_mode)
{
    if ((file_id_mode == 1 || file_id_mode == 2) && !same_identity(old_file, new_file, file_id_mode))
        return 0;
    if (old_file.mtime > new_file.mtime || old_file.size > new_file.size)
        return 0;
    // A file that did not grow was not written to.
    if (old_file.size == new_file.size && old_file.mtime < new_file.mtime)
        return 0;
    return same_head(old_file, new_file);
}

int setup_old2new(std::vector<char>& old2new, const std::vector<logfile_entry>& old_files,
                  const std::vector<logfile_entry>& new_files, int file_id_mode)
{
    old2new.assign(old_files.size() * new_files.size(), '0');
    for (std::size_t i = 0; i < old_files.size(); i++) {
        for (std::size_t j = 0; j < new_files.size(); j++) {
            const int same = is_same_file(old_files[i], new_files[j], file_id_mode);
            if (same == -1)
                return FAIL;
            old2new[i * new_files.size() + j] = same == 1 ? '1' : '0';
            qrn_log(LVL_DEBUG, "setup_old2new: is_same_file(%s, %s) = %c",
                    old_files[i].filename.c_str(), new_files[j].filename.c_str(),
                    old2new[i * new_files.size() + j]);
        }
    }
    return SUCCEED;
}

void resolve_old2new(std::vector<char>& old2new, int old_num, int new_num)
{
    auto cell = [&](int i, int j) -> char& {
        return old2new[static_cast<std::size_t>(i * new_num + j)];
    };
    auto row_ones = [&](int i) {
        int n = 0;
        for (int j = 0; j < new_num; j++)
            n += cell(i, j) == '1';
        return n;
    };
    auto col_ones = [&](int j) {
        int n = 0;
        for (int i = 0; i < old_num; i++)
            n += cell(i, j) == '1';
        return n;
    };
    bool ambiguous = false;
    for (int i = 0; i < old_num && !ambiguous; i++)
        ambiguous = row_ones(i) > 1;
    for (int j = 0; j < new_num && !ambiguous; j++)
        ambiguous = col_ones(j) > 1;
    if (!ambiguous)
        return;
    qrn_log(LVL_DEBUG, "resolve_old2new(): non-unique mapping");

    std::vector<char> row_protected(static_cast<std::size_t>(old_num), 0);
    std::vector<char> col_protected(static_cast<std::size_t>(new_num), 0);
    for (int i = 0; i < old_num; i++) {
        if (row_ones(i) != 1)
            continue;
        const int j = mapped_new(old2new, i, new_num);
        if (col_ones(j) == 1) {
            row_protected[static_cast<std::size_t>(i)] = 1;
            col_protected[static_cast<std::size_t>(j)] = 1;
        }
    }
    auto cross_out = [&](int row, int col) {
        for (int j = 0; j < new_num; j++) {
            if (j != col && !col_protected[static_cast<std::size_t>(j)])
                cell(row, j) = '0';
        }
        for (int i = 0; i < old_num; i++) {
            if (i != row && !row_protected[static_cast<std::size_t>(i)])
                cell(i, col) = '0';
        }
    };
    const bool forward = old_num <= new_num;
    for (int k = 0; k < old_num; k++) {
        const int i = forward ? k : old_num - 1 - k;
        if (row_protected[static_cast<std::size_t>(i)])
            continue;
        for (int m = 0; m < new_num; m++) {
            const int j = forward ? m : new_num - 1 - m;
            if (cell(i, j) == '1' && !col_protected[static_cast<std::size_t>(j)]) {
                cross_out(i, j);
                break;
            }
        }
    }
}

namespace {

// Where reading starts, and the copies whose originals are read in their
// place.
struct carried {
    int start_idx = 0;
    std::vector<prefix_copy> prefix_copies;
};

// Gives each new entry the position of the old entry that is the same
// file (or whose copy it is), and finds the entry read last, where reading
// starts. FAIL when the matrix cannot be built.
int carry_positions(const std::vector<logfile_entry>& old_files, std::vector<logfile_entry>& files,
                    int file_id_mode, int& seq, std::uint64_t* lastlogsize, carried* out)
{
    const int new_num = static_cast<int>(files.size());
    const int old_num = static_cast<int>(old_files.size());
    std::vector<char> old2new;
    if (setup_old2new(old2new, old_files, files, file_id_mode) != SUCCEED)
        return FAIL;
    if (old_num > 1 || new_num > 1)
        resolve_old2new(old2new, old_num, new_num);
    map_copies(old2new, old_files, files, file_id_mode);

    int last_seq = 0, last_read = -1;
    std::vector<std::pair<std::int32_t, int>> unchanged;  // old seq, new index
    for (int i = 0; i < old_num; i++) {
        const logfile_entry& o = old_files[static_cast<std::size_t>(i)];
        const int j = mapped_new(old2new, i, new_num);
        if (o.seq > last_seq) {
            last_seq = o.seq;
            last_read = i;
        }
        if (j == -1)
            continue;
        logfile_entry& n = files[static_cast<std::size_t>(j)];
        if (o.incomplete) {
            n.incomplete = o.size >= n.size ? 1 : 0;
            n.processed_size = o.processed_size;
        } else if (o.processed_size > 0) {
            if (o.processed_size == o.size && n.size == o.size) {
                n.processed_size = n.size;
                unchanged.emplace_back(o.seq, j);
            } else {
                n.processed_size = o.processed_size;
            }
        }
    }
    // Unchanged files keep the order they were read in: in list order,
    // files of the same second would swap, and the file read last, where
    // the next check starts, would be another one.
    std::stable_sort(unchanged.begin(), unchanged.end());
    for (const auto& [old_seq, j] : unchanged)
        files[static_cast<std::size_t>(j)].seq = seq++;
    catch_up_copies(old2new, old_files, files, file_id_mode);
    out->prefix_copies = find_prefix_copies(old2new, old_files, files, file_id_mode);
    // A prefix copy is not read this check; its original is, from where
    // either of them was read to (their first bytes are the same).
    for (const prefix_copy& c : out->prefix_copies) {
        logfile_entry& copy = files[static_cast<std::size_t>(c.copy)];
        logfile_entry& original = files[static_cast<std::size_t>(c.original)];
        original.processed_size = std::max(original.processed_size, c.before);
        copy.processed_size = copy.size;
        copy.seq = seq++;
    }
    if (last_read != -1) {
        out->start_idx = std::max(mapped_new(old2new, last_read, new_num), 0);
        // Reading starts where that entry was read to: when the file read
        // last is gone, the first entry is read from its own position,
        // not from 0, which would send what was sent of it again.
        *lastlogsize = files[static_cast<std::size_t>(out->start_idx)].processed_size;
    }
    return SUCCEED;
}

// The entry's file under the name it has now: renamed within its folder
// since it was listed, it is found there by its identity. false when it is
// not there, or files have no identity.
bool find_renamed(const logfile_entry& f, int file_id_mode, std::string* path)
{
    const std::size_t cut = f.filename.rfind(LOG_PATH_SEPARATOR);
    if (file_id_mode == 0 || cut == std::string::npos)
        return false;
    const std::string directory = f.filename.substr(0, cut + 1);
    std::vector<std::string> names;
    std::string error, close_error;
    if (log_list_directory(directory.c_str(), &names, &error, &close_error) != SUCCEED)
        return false;
    for (const std::string& name : names) {
        const std::string candidate = directory + name;
        log_file file;
        log_file_identity id;
        bool extended = false;
        if (candidate == f.filename || file.open(candidate.c_str(), &error) != SUCCEED ||
            file.identity(file_id_mode, &id, &error, &extended) != SUCCEED)
            continue;
        if (has_identity(f, id, file_id_mode)) {
            *path = candidate;
            return true;
        }
    }
    return false;
}

enum class entry_read { done, gone, stop, failed };

struct read_context {
    const log_item_state& item;
    const log_check_target& target;
    int file_id_mode;
    std::int32_t* mtime;  // none for log[]
    check_budget& budget;
    int seq;
};

// Reads one entry from the item's position. A file renamed since the list
// was made is read under its new name, so that a busy rotation does not
// leave it behind until it is deleted; one truncated or written anew since
// ends this check's reading, so that no newer file is read before what
// became of it.
entry_read read_entry(read_context& c, logfile_entry& f)
{
    const std::uint64_t position = *c.item.lastlogsize;
    for (int attempt = 0; attempt < 2; attempt++) {
        expected_verdict verdict = expected_verdict::as_listed;
        std::string fresh_head;
        const expected_file expected{c.file_id_mode, {f.dev, f.ino_lo, f.ino_hi},
                                     f.size,         f.seq != 0,
                                     f.head,         &fresh_head,
                                     MAX_MD5_SIZE,   &verdict};
        const int read = process_log(f.filename.c_str(), c.item.lastlogsize, c.mtime,
                                     c.item.skip_existing, c.item.in_big_record, &f.incomplete,
                                     c.target, c.budget, &expected);
        if (verdict == expected_verdict::moved || verdict == expected_verdict::rewritten) {
            *c.item.lastlogsize = position;
            std::string path;
            if (verdict == expected_verdict::moved && attempt == 0 &&
                find_renamed(f, c.file_id_mode, &path)) {
                qrn_log(LVL_DEBUG, "process_logrt() '%s' is now '%s'", f.filename.c_str(),
                        path.c_str());
                f.filename = std::move(path);
                continue;
            }
            return verdict == expected_verdict::moved && c.file_id_mode != 0 ? entry_read::gone
                                                                              : entry_read::stop;
        }
        // A file listed short (empty, say) and read further keeps the
        // first bytes it has now, so a later copy of it is recognised.
        if (fresh_head.size() > f.head.size())
            set_head(f, std::move(fresh_head));
        f.processed_size = *c.item.lastlogsize;
        f.seq = c.seq++;
        if (read != SUCCEED)
            return entry_read::failed;
        if (verdict == expected_verdict::cut_short || c.budget.analyse_left <= 0 ||
            c.budget.send_left <= 0 || c.budget.buffer_full)
            return entry_read::stop;
        return entry_read::done;
    }
    return entry_read::stop;
}

// From the start entry to the end, then once more from the first.
void read_from(read_context& c, std::vector<logfile_entry>& files, int start_idx)
{
    const int new_num = static_cast<int>(files.size());
    for (int pass = 0, i = start_idx; pass < 2; pass++, i = 0) {
        for (; i < new_num; i++) {
            logfile_entry& f = files[static_cast<std::size_t>(i)];
            if (f.incomplete || (f.processed_size == f.size && f.seq != 0))
                continue;
            // The item's position is the start entry's only on its first
            // visit: an entry left unread then comes round again with its own.
            if (pass != 0 || i != start_idx)
                *c.item.lastlogsize = f.processed_size;
            const entry_read outcome = read_entry(c, f);
            if (outcome == entry_read::failed)
                (*c.item.error_count)++;
            if (outcome == entry_read::failed || outcome == entry_read::stop)
                return;
        }
    }
}

// A prefix copy holds what its original holds, as far as it goes.
void finish_prefix_copies(const std::vector<prefix_copy>& copies, std::vector<logfile_entry>& files)
{
    for (const prefix_copy& c : copies) {
        logfile_entry& copy = files[static_cast<std::size_t>(c.copy)];
        copy.processed_size = std::max(
            c.before,
            std::min(copy.size, files[static_cast<std::size_t>(c.original)].processed_size));
    }
}

void log_lists(const std::vector<logfile_entry>& old_files, const std::vector<logfile_entry>& files,
               std::int32_t mtime, std::uint64_t lastlogsize, int start_idx)
{
    if (log_level_enabled(LVL_DEBUG) != SUCCEED)
        return;
    qrn_log(LVL_DEBUG, "process_logrt() old file list:");
    log_list(old_files);
    qrn_log(LVL_DEBUG, "process_logrt() new file list: (mtime:%d lastlogsize:%llu start_idx:%d)",
            mtime, ull(lastlogsize), start_idx);
    log_list(files);
}

}  // namespace

int process_logrt(int is_logrt, const char* filename, const log_item_state& item,
                  const log_check_target& target, check_budget& budget)
{
    qrn_log(LVL_DEBUG, "In %s() is_logrt:%d filename:'%s' lastlogsize:%llu mtime:%d error_count:%d",
            __func__, is_logrt, filename, ull(*item.lastlogsize), *item.mtime, *item.error_count);
    const std::int32_t now = log_time_now();
    if (*item.mtime > now) {
        qrn_log(LVL_WARNING, "System clock has been set back in time. Setting agent mtime %d"
                             " seconds back.", *item.mtime - now);
        *item.mtime = now;
    }

    std::vector<logfile_entry> files;
    int file_id_mode = *item.file_id_mode;
    const list_result listed = make_consistent_list(is_logrt, filename, item, files, &file_id_mode);
    if (listed == list_result::failed) {
        (*item.error_count)++;
        return SUCCEED;
    }
    *item.file_id_mode = file_id_mode;
    if (listed == list_result::rotating || files.empty())
        return SUCCEED;

    std::vector<logfile_entry>& old_files = *item.logfiles;
    int seq = 1;
    carried plan;
    if (*item.skip_existing) {
        plan.start_idx = static_cast<int>(files.size()) - 1;
        for (int i = 0; i < plan.start_idx; i++) {
            logfile_entry& f = files[static_cast<std::size_t>(i)];
            f.processed_size = f.size;
            f.seq = seq++;
        }
    }
    if (!old_files.empty() &&
        carry_positions(old_files, files, file_id_mode, seq, item.lastlogsize, &plan) != SUCCEED) {
        (*item.error_count)++;
        return SUCCEED;
    }
    log_lists(old_files, files, *item.mtime, *item.lastlogsize, plan.start_idx);

    read_context context{item, target, file_id_mode, is_logrt ? item.mtime : nullptr, budget, seq};
    read_from(context, files, plan.start_idx);
    finish_prefix_copies(plan.prefix_copies, files);

    old_files = std::move(files);
    qrn_log(LVL_DEBUG, "End of %s():%s error_count:%d", __func__, result_code_name(SUCCEED),
            *item.error_count);
    return SUCCEED;
}
