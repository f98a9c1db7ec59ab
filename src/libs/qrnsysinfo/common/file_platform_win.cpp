/*
 * Carries the file items' status and byte reads over to the Windows C runtime, with 64-bit sizes,
 * times and positions. Paths go through the utf8_ helpers, descriptors straight to the runtime
 * calls.
 */
#include "qrnsysinfo/common/file_platform.h"

#include "qrncommon/wide.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>

int read_file_status(const char* path, file_status& status)
{
    struct _stat64 st;
    // A return of 0 means success to the caller, so a failure that left errno at 0 is reported as
    // EIO here and as EACCES for the open below.
    if (utf8_stat(path, &st) != 0)
        return errno != 0 ? errno : EIO;
    bool directory = (st.st_mode & _S_IFMT) == _S_IFDIR;
    if (!directory && st.st_size == 0) {
        int fd = utf8_open(path, _O_RDONLY);
        if (fd == -1)
            return errno != 0 ? errno : EACCES;
        _close(fd);
    }
    status.size = static_cast<std::uint64_t>(st.st_size);
    status.access_time = st.st_atime;
    status.modify_time = st.st_mtime;
    status.change_time = st.st_ctime;
    status.is_directory = directory;
    status.is_regular = (st.st_mode & _S_IFMT) == _S_IFREG;
    return 0;
}

int open_file_read(const char* path)
{
    return utf8_open(path, _O_RDONLY);
}

long read_file(int fd, void* buffer, std::size_t size)
{
    return _read(fd, buffer, static_cast<unsigned>(size));
}

std::int64_t file_position(int fd)
{
    return _telli64(fd);
}

int seek_file(int fd, std::int64_t position)
{
    return _lseeki64(fd, position, SEEK_SET) == -1 ? -1 : 0;
}

void close_file(int fd)
{
    _close(fd);
}
