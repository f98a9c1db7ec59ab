#include "logrt_list.h"

#include "logrt_match.h"
#include "logrt_platform.h"

#include "qrncommon/common.h"
#include "qrnlog/log.h"
#include "qrnregexp/regexp.h"

#include <algorithm>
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

bool has_identity(const logfile_entry& f, const log_file_identity& id, int file_id_mode)
{
    return f.dev == id.dev && f.ino_lo == id.ino_lo && (file_id_mode != 2 || f.ino_hi == id.ino_hi);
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

}  // namespace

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

void set_head(logfile_entry& f, std::string head)
{
    f.head = std::move(head);
    f.md5size = static_cast<std::int32_t>(f.head.size());
    f.size = std::max<std::uint64_t>(f.size, f.head.size());
    const auto digest = md5_of(f.head, f.head.size());
    std::memcpy(f.md5buf, digest.data(), digest.size());
}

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

