#pragma once
// What the file items need of the platform: status and byte-mode reads of
// a file named by a UTF-8 path. file_platform_win.cpp and
// file_platform_posix.cpp provide it.

#include <cstddef>
#include <cstdint>

struct file_status {
    std::uint64_t size = 0;
    std::int64_t access_time = 0;  // seconds since 1970, UTC
    std::int64_t modify_time = 0;
    std::int64_t change_time = 0;  // the creation time on Windows file systems
    bool is_directory = false;
    bool is_regular = false;
};

// 0, or the errno of the failure (ENOENT for a file that does not exist). A
// non-directory of size 0 is opened and its status read from the open file,
// since some files report 0 until then; when it cannot be opened, the
// status counts as unreadable.
int read_file_status(const char* path, file_status& status);

// Read-only, untranslated: a descriptor, or -1.
int open_file_read(const char* path);
// The bytes read, 0 at the end, -1 on an error.
long read_file(int fd, void* buffer, std::size_t size);
// The current position, or -1.
std::int64_t file_position(int fd);
// 0, or -1 on an error.
int seek_file(int fd, std::int64_t position);
void close_file(int fd);

// Owns a descriptor from open_file_read.
class file_descriptor {
public:
    explicit file_descriptor(int fd) : fd_(fd) {}
    file_descriptor(const file_descriptor&) = delete;
    file_descriptor& operator=(const file_descriptor&) = delete;
    ~file_descriptor()
    {
        if (fd_ != -1)
            close_file(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ != -1; }

private:
    int fd_;
};
