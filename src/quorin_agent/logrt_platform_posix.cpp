// The native stand-in: POSIX files, identified by st_dev and st_ino (as the
// file index identifies them on NTFS).
#include "logrt_platform.h"

#include "qrncommon/common.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Must run straight after the failed call, since a later library call may overwrite errno. On
// Linux a missing file gives "[2] No such file or directory".
std::string errno_text()
{
    return std::string("[") + std::to_string(errno) + "] " + std::strerror(errno);
}

log_file_status status_of(const struct stat& st)
{
    log_file_status status;
    status.regular = S_ISREG(st.st_mode);
    status.directory = S_ISDIR(st.st_mode);
    status.size = static_cast<std::uint64_t>(st.st_size);
    status.mtime = static_cast<std::int32_t>(st.st_mtim.tv_sec);
    status.mtime_ns = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    return status;
}

}  // namespace

int log_stat(const char* path, log_file_status* status, std::string* error)
{
    struct stat st;
    // stat follows symbolic links: a link to a log is reported with the size and time of its
    // target, and a dangling link fails.
    if (::stat(path, &st) != 0) {
        *error = errno_text();
        return FAIL;
    }
    *status = status_of(st);
    return SUCCEED;
}

int log_list_directory(const char* directory, std::vector<std::string>* names,
                       std::string* open_error, std::string* close_error)
{
    DIR* dir = ::opendir(directory);
    if (dir == nullptr) {
        *open_error = errno_text();
        return FAIL;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names->emplace_back(entry->d_name);
    }
    if (::closedir(dir) != 0) {
        *close_error = errno_text();
        return FAIL;
    }
    return SUCCEED;
}

int log_file_id_mode(const char* path, int* mode, std::string* fs_name, std::string* error,
                     bool* volume_path_failed)
{
    struct stat st;
    // Only tests that the path can be reached: st is not used afterwards, and mode 1 is reported
    // whatever the file system.
    if (::stat(path, &st) != 0) {
        *error = errno_text();
        *volume_path_failed = true;
        return FAIL;
    }
    *mode = 1;
    *fs_name = "posix";
    return SUCCEED;
}

log_file::~log_file()
{
    // 0 is a valid descriptor, so only a negative value means closed.
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
}

int log_file::open(const char* path, std::string* error)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno_text();
        return FAIL;
    }
    // The previous value is overwritten, not closed, so open() expects an object that holds no
    // file.
    handle_ = fd;
    position_ = 0;
    return SUCCEED;
}

bool log_file::is_open() const
{
    return handle_ >= 0;
}

int log_file::status(log_file_status* status, std::string* error) const
{
    struct stat st;
    if (::fstat(static_cast<int>(handle_), &st) != 0) {
        *error = errno_text();
        return FAIL;
    }
    *status = status_of(st);
    return SUCCEED;
}

int log_file::seek(std::uint64_t offset, std::string* error)
{
    if (::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) {
        *error = errno_text();
        return FAIL;
    }
    position_ = offset;
    return SUCCEED;
}

long long log_file::read(void* buffer, std::size_t size, std::string* error)
{
    const ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
    if (n < 0) {
        *error = errno_text();
        return -1;
    }
    // Advances by the bytes received, not those asked for: at 4096, a read of 1000 that yields 300
    // leaves 4396, and the end of the file adds 0.
    position_ += static_cast<std::uint64_t>(n);
    return n;
}

int log_file::identity(int file_id_mode, log_file_identity* id, std::string* error, bool* extended)
{
    struct stat st;
    if (::fstat(static_cast<int>(handle_), &st) != 0) {
        *error = errno_text();
        *extended = false;
        return FAIL;
    }
    // file_id_mode is ignored, and *extended is left as it was on success. All three fields are
    // written because id is not reset beforehand.
    id->dev = static_cast<std::uint64_t>(st.st_dev);
    id->ino_lo = static_cast<std::uint64_t>(st.st_ino);
    id->ino_hi = 0;
    return SUCCEED;
}

int log_file::close(std::string* error)
{
    const int fd = static_cast<int>(handle_);
    // Cleared before the call so that the destructor does not close this number again, even after
    // a failure; by then it may belong to another file.
    handle_ = -1;
    if (::close(fd) != 0) {
        *error = errno_text();
        return FAIL;
    }
    return SUCCEED;
}

std::int32_t log_time_now()
{
    return static_cast<std::int32_t>(std::time(nullptr));
}
