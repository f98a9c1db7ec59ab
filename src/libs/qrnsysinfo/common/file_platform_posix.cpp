/*
 * Carries the file items' status and byte reads over to POSIX calls. The status call hands back
 * errno on failure, the other calls -1, and a path goes to the system unchanged.
 */
#include "qrnsysinfo/common/file_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int read_file_status(const char* path, file_status& status)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return errno;
    bool directory = S_ISDIR(st.st_mode);
    // Directories are left out, so one of size 0 is not opened. fstat overwrites st, so the size
    // and times stored below come from the open file.
    if (!directory && st.st_size == 0) {
        int fd = open(path, O_RDONLY);
        if (fd == -1 || fstat(fd, &st) != 0) {
            // Saved first, because close may change errno.
            int error = errno;
            if (fd != -1)
                close(fd);
            return error;
        }
        close(fd);
    }
    status.size = static_cast<std::uint64_t>(st.st_size);
    status.access_time = st.st_atime;
    status.modify_time = st.st_mtime;
    status.change_time = st.st_ctime;
    status.is_directory = directory;
    status.is_regular = S_ISREG(st.st_mode);
    return 0;
}

int open_file_read(const char* path)
{
    return open(path, O_RDONLY);
}

long read_file(int fd, void* buffer, std::size_t size)
{
    return static_cast<long>(read(fd, buffer, size));
}

std::int64_t file_position(int fd)
{
    return lseek(fd, 0, SEEK_CUR);
}

int seek_file(int fd, std::int64_t position)
{
    return lseek(fd, position, SEEK_SET) == -1 ? -1 : 0;
}

void close_file(int fd)
{
    close(fd);
}
