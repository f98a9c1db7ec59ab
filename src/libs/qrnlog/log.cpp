#include "qrnlog/log.h"

#include "qrncommon/common.h"
#include "qrncommon/console.h"
#include "qrnlog/event_source.h"
#include "qrnlog/log_platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

log_settings log_config;

namespace {

// Console and event-log messages are cut to this size.
constexpr std::size_t MESSAGE_SIZE = 65536;
constexpr std::size_t ERROR_TEXT_SIZE = 1024;
constexpr std::uint64_t MEGABYTE = 1048576;

int log_target = LOG_TYPE_CONSOLE;
int max_log_level = LVL_WARNING;
std::string log_path;
// Within the process: a named system mutex cost two round trips to the
// kernel per message (the most of a debug line's cost under Wine) and was
// shared with every other agent on the machine.
std::mutex log_mutex;

// Writes the thread id padded to six columns, then date and time: five past nine and 7.042 seconds
// ends as 090507.042.
void write_prefix(std::FILE* file)
{
    log_time now{};
    log_local_time(&now);
    std::fprintf(file, "%6li:%.4d%.2d%.2d:%.2d%.2d%.2d.%03ld ", qrn_thread_id(), now.year,
                 now.month, now.day, now.hour, now.minute, now.second, now.milliseconds);
}

// Starts the file afresh when it cannot be moved aside, and says why in it.
void truncate_after_failed_rename(const std::string& old_path, int error_number)
{
    // Runs with log_mutex held, so the lines go directly to the file; qrn_log would try to take
    // the same mutex again.
    std::FILE* file = log_file_open(log_path.c_str(), "w");
    if (file == nullptr)
        return;
    write_prefix(file);
    std::fprintf(file, "cannot rename log file \"%s\" to \"%s\": %s\n", log_path.c_str(),
                 old_path.c_str(), strerror_text(error_number));
    write_prefix(file);
    std::fprintf(file,
                 "Logfile \"%s\" size reached configured limit LogFileSize. Renaming the "
                 "logfile to \"%s\" and starting a new logfile failed. The logfile was "
                 "truncated and started from beginning.\n",
                 log_path.c_str(), old_path.c_str());
    std::fclose(file);
}

// The file stays open between messages: opening and closing it for every
// line made each debug message cost a fraction of a millisecond under Wine,
// and a check reading a few hundred records spent most of its time there.
// Its size after the last message is known, so it is not asked again.
std::FILE* log_stream = nullptr;
std::uint64_t log_stream_size = 0;

void close_stream()
{
    if (log_stream != nullptr)
        std::fclose(log_stream);
    log_stream = nullptr;
}

bool current_size(std::uint64_t* size)
{
    if (log_stream == nullptr)
        return log_file_size(log_path.c_str(), size);
    *size = log_stream_size;
    return true;
}

// A file larger than the limit moves to "<path>.old", replacing the last one.
void rotate_if_needed()
{
    if (log_config.log_file_size == 0)
        return;
    std::uint64_t size = 0;
    if (!current_size(&size))
        return;
    if (size <= static_cast<std::uint64_t>(log_config.log_file_size) * MEGABYTE)
        return;
    close_stream();  // an open file cannot be renamed on Windows
    const std::string old_path = log_path + ".old";
    log_file_remove(old_path.c_str());
    if (log_file_rename(log_path.c_str(), old_path.c_str()) != 0)
        truncate_after_failed_rename(old_path, errno);
}

void write_to_file(std::string_view message)
{
    const std::lock_guard<std::mutex> lock(log_mutex);
    rotate_if_needed();
    if (log_stream == nullptr)
        log_stream = log_file_open(log_path.c_str(), "a");
    if (log_stream != nullptr) {
        write_prefix(log_stream);
        std::fwrite(message.data(), 1, message.size(), log_stream);
        std::fputc('\n', log_stream);
        std::fflush(log_stream);
        // Appending writes at the end, so the position is the file's size.
        if (!log_stream_position(log_stream, &log_stream_size))
            close_stream();
    }
}

const char* console_label(int level)
{
    switch (level) {
    case LVL_CRITICAL:
        return "ERROR: ";
    case LVL_ERROR:
        return "Error: ";
    case LVL_WARNING:
        return "Warning: ";
    case LVL_DEBUG:
        return "DEBUG: ";
    default:
        return "";
    }
}

void write_to_console(int level, const char* message)
{
    const std::lock_guard<std::mutex> lock(log_mutex);
    print_error("%s%s", console_label(level), message);
}

void open_file_log(const char* path)
{
    if (std::strlen(path) >= static_cast<std::size_t>(QRN_LOG_PATH_SIZE)) {
        print_error("too long path for logfile");
        std::exit(-1);
    }
    std::FILE* file = log_file_open(path, "a");
    if (file == nullptr) {
        const int error_number = errno;
        print_error("unable to open log file [%s]: %s", path, strerror_text(error_number));
        std::exit(-1);
    }
    std::fclose(file);
    log_path = path;
    log_target = LOG_TYPE_FILE;
}

}  // namespace

void open_log(int type, int level, const char* path)
{
    max_log_level = level;
    // Leaves the target on the console, where information messages still appear.
    if (level == LVL_NONE)
        return;
    const bool has_path = path != nullptr && *path != '\0';
    if (type == LOG_TYPE_FILE && has_path) {
        open_file_log(path);
    } else if (type == LOG_TYPE_EVENTLOG || type == LOG_TYPE_FILE) {
        eventlog_open(agent_event_source);
        log_target = LOG_TYPE_EVENTLOG;
    }
}

void close_log()
{
    if (log_target == LOG_TYPE_EVENTLOG)
        eventlog_close();
    else if (log_target == LOG_TYPE_FILE) {
        const std::lock_guard<std::mutex> lock(log_mutex);
        close_stream();
    }
    // A message after closing must not reach a released event source.
    log_target = LOG_TYPE_CONSOLE;
}

// The lower bound keeps LVL_NONE out. With a maximum of 3, levels 1 to 3 and 127 pass, and 4 does
// not.
int log_level_enabled(int level)
{
    if (level == LVL_INFORMATION || (level >= LVL_CRITICAL && level <= max_log_level))
        return SUCCEED;
    return FAIL;
}

namespace {

bool is_control(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

// A C1 control character (U+0080 to U+009F) in UTF-8: some terminals act
// on it as on an escape sequence.
bool is_c1_control(std::string_view text, std::size_t i)
{
    return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
           static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

bool needs_escaping(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_control(static_cast<unsigned char>(text[i])) || is_c1_control(text, i))
            return true;
    }
    return false;
}

// Formats into `stack` when the message fits (no heap: the memory guard logs
// when the heap is exhausted), else into `heap` unless `cut` says the
// target takes no more than MESSAGE_SIZE anyway.
std::string_view format_message(char (&stack)[MESSAGE_SIZE], std::string& heap, bool cut,
                                const char* format, va_list args)
{
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(stack, sizeof stack, format, args);
    std::string_view message;
    if (length < 0) {
        stack[0] = '\0';
    } else if (static_cast<std::size_t>(length) < sizeof stack || cut) {
        message = std::string_view(stack, std::min<std::size_t>(length, sizeof stack - 1));
    } else {
        heap.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(heap.data(), heap.size(), format, again);
        heap.resize(static_cast<std::size_t>(length));
        message = heap;
    }
    va_end(again);
    return message;
}

}  // namespace

std::string log_escape(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char code[8];
        if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\r') {
            escaped += "\\r";
        } else if (c == '\t') {
            escaped += "\\t";
        } else if (is_control(c)) {
            std::snprintf(code, sizeof code, "\\x%02X", c);
            escaped += code;
        } else if (is_c1_control(text, i)) {
            std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned char>(text[++i]));
            escaped += code;
        } else {
            escaped += static_cast<char>(c);
        }
    }
    return escaped;
}

namespace {

// Kept out of qrn_log so that a message below the level returns before the
// 64 KiB frame is set up (a stack probe per page on Windows).
[[gnu::noinline]] void write_message(int level, const char* format, va_list args)
{
    char stack[MESSAGE_SIZE];
    std::string heap;
    std::string_view message = format_message(stack, heap, log_target != LOG_TYPE_FILE, format, args);
    // Commands, keys, host names and values come from servers and peers: a
    // line feed among them must not start a line of its own in the log.
    std::string escaped;
    if (needs_escaping(message)) {
        escaped = log_escape(message);
        message = escaped;
    }
    if (log_target == LOG_TYPE_FILE) {
        write_to_file(message);
        return;
    }
    // These targets take the message cut as before, as a C string.
    if (escaped.size() >= sizeof stack)
        escaped.resize(sizeof stack - 1);
    const char* text = escaped.empty() ? stack : escaped.c_str();
    if (log_target == LOG_TYPE_EVENTLOG)
        eventlog_write(level, qrn_thread_id(), text);
    else
        write_to_console(level, text);
}

}  // namespace

void qrn_log(int level, const char* format, ...)
{
    if (log_level_enabled(level) != SUCCEED)
        return;
    va_list args;
    va_start(args, format);
    write_message(level, format, args);
    va_end(args);
}

const char* strerror_text(int error_number)
{
    // Each thread has its own text: several threads report errors at once.
    thread_local char buffer[ERROR_TEXT_SIZE];
    std::snprintf(buffer, sizeof(buffer), "[%d] %s", error_number, std::strerror(error_number));
    return buffer;
}

void compose_error_text(char* buffer, std::size_t size, unsigned long code, const char* text)
{
    // Code 5 gives "[0x00000005] ", 13 characters, which leaves 1010 for the text in a buffer of
    // 1024. If the prefix alone does not fit, its cut form is the result.
    int prefix = std::snprintf(buffer, size, "[0x%08lX] ", code);
    if (prefix < 0 || static_cast<std::size_t>(prefix) >= size)
        return;
    std::size_t room = size - static_cast<std::size_t>(prefix) - 1;
    std::size_t length = std::strlen(text);
    if (length > room) {
        // text[length] is the first byte dropped. While it is a continuation byte the cut moves
        // left: with room 2 for the bytes 61 C3 A9, it moves from A9 to C3 and keeps only 61.
        length = room;
        // Never leave half of a UTF-8 sequence at the end.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    // Runs after the cut, so spaces that the cut brought to the end go too.
    while (length > 0 && std::strchr("\r\n ", text[length - 1]) != nullptr)
        --length;
    std::memcpy(buffer + prefix, text, length);
    buffer[prefix + length] = '\0';
}
