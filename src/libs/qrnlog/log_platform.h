#pragma once
// What the log needs from the platform; log_win.cpp and log_posix.cpp
// provide it. Internal to the log library.

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct log_time {
    int year;
    int month;
    int day;
    int hour;
    int minute;
    int second;
    long milliseconds;
};
// Local date and time with milliseconds.
void log_local_time(log_time* now);

// The C library's file calls with a UTF-8 path; -1 / none with errno set.
std::FILE* log_file_open(const char* path, const char* mode);
bool log_file_size(const char* path, std::uint64_t* size);
// The position of an open stream, 64 bits wide.
bool log_stream_position(std::FILE* stream, std::uint64_t* position);
int log_file_remove(const char* path);
int log_file_rename(const char* from, const char* to);

// The system's event log under the named source.
void eventlog_open(const char* source);
void eventlog_close();
void eventlog_write(int level, long thread_id, const char* message);

// Fills buffer with "[0x<code>] " and the message text, the text cut at a
// character boundary to fit and stripped of trailing line ends and spaces.
void compose_error_text(char* buffer, std::size_t size, unsigned long code,
                        const char* text);
