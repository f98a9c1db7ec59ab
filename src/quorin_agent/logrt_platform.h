#pragma once
// The few facts about files that log reading and rotation tracking need from
// the operating system. Windows identifies a file by its volume serial number
// and file index (or 128-bit file id on ReFS); natively, for the tests, by
// st_dev and st_ino. Errors come back as the system's text.

#include <cstdint>
#include <string>
#include <vector>

// The separator of directories in the file parameter of logrt[].
#ifdef _WIN32
constexpr char LOG_PATH_SEPARATOR = '\\';
#else
constexpr char LOG_PATH_SEPARATOR = '/';
#endif

struct log_file_status {
    bool regular = false;
    bool directory = false;
    std::uint64_t size = 0;
    std::int32_t mtime = 0;  // Unix time
    // Nanoseconds within that second: files rotated in the same second
    // sort by the moment they were last written, not by name.
    std::uint32_t mtime_ns = 0;
};

// SUCCEED, or FAIL with the error text.
int log_stat(const char* path, log_file_status* status, std::string* error);

// The names in a directory (path ends with its separator), "." and ".."
// left out. Two error texts: for opening and for closing the listing.
int log_list_directory(const char* directory, std::vector<std::string>* names,
                       std::string* open_error, std::string* close_error);

// How files on the volume of path are identified (0 none, 1 NTFS file
// index, 2 ReFS 128-bit id), with the file system's name for the log.
// FAIL with the error text and which step failed (volume path or volume
// information).
int log_file_id_mode(const char* path, int* mode, std::string* fs_name, std::string* error,
                     bool* volume_path_failed);

struct log_file_identity {
    std::uint64_t dev = 0;
    std::uint64_t ino_lo = 0;
    std::uint64_t ino_hi = 0;
};

// A file opened for reading while its writer may append, rename or delete it.
class log_file {
public:
    log_file() = default;
    ~log_file();
    log_file(const log_file&) = delete;
    log_file& operator=(const log_file&) = delete;

    int open(const char* path, std::string* error);
    bool is_open() const;
    // Size and time of the open file itself (its name may point elsewhere
    // by now).
    int status(log_file_status* status, std::string* error) const;
    int seek(std::uint64_t offset, std::string* error);
    std::uint64_t position() const { return position_; }
    // Bytes read (0 at the end), or -1 with the error text.
    long long read(void* buffer, std::size_t size, std::string* error);
    // The identity by file_id_mode; FAIL with the error text, and
    // *extended set when the extended (128-bit id) query failed.
    int identity(int file_id_mode, log_file_identity* id, std::string* error, bool* extended);
    int close(std::string* error);

private:
    std::intptr_t handle_ = -1;
    std::uint64_t position_ = 0;
};

// Current Unix time.
std::int32_t log_time_now();
