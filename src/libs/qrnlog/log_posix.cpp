// Native stand-ins: the file log works as on Windows; there is no event log,
// so its messages are dropped.
#include "qrnlog/log.h"
#include "qrnlog/log_platform.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>

void log_local_time(log_time* now)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. Seconds and milliseconds
    // come from one clock reading, so they belong together; 123456789 ns gives 123.
    localtime_r(&ts.tv_sec, &local);
    *now = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
            local.tm_min,         local.tm_sec,     ts.tv_nsec / 1000000};
}

std::FILE* log_file_open(const char* path, const char* mode)
{
    return std::fopen(path, mode);
}

bool log_file_size(const char* path, std::uint64_t* size)
{
    struct stat status {};
    if (stat(path, &status) != 0)
        return false;
    *size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

bool log_stream_position(std::FILE* stream, std::uint64_t* position)
{
    const off_t at = ftello(stream);
    // Tested before the cast, which would turn -1 into a huge position.
    if (at < 0)
        return false;
    *position = static_cast<std::uint64_t>(at);
    return true;
}

int log_file_remove(const char* path)
{
    return std::remove(path);
}

// An existing target is replaced here, whereas the Windows call fails on one.
int log_file_rename(const char* from, const char* to)
{
    return std::rename(from, to);
}

void eventlog_open(const char* /*source*/) {}
void eventlog_close() {}
void eventlog_write(int /*level*/, long /*thread_id*/, const char* /*message*/) {}

const char* system_error_text(unsigned long code)
{
    static char buffer[1024];
    compose_error_text(buffer, sizeof(buffer), code, std::strerror(static_cast<int>(code)));
    return buffer;
}

// The code is taken as an errno value and the module is ignored. The result is system_error_text's
// own buffer, so a call to either function overwrites the text of the other.
const char* module_error_text(unsigned long code, const char* /*module*/)
{
    return system_error_text(code);
}
