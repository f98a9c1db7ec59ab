#pragma once
// The agent's log: console, file with size rotation, or the Windows event log.
//
// Until open_log runs (and in the print and test modes, which never open it)
// messages go to stderr in the console form "<program> [<thread id>]: ...".
// run_agent opens it once:
//     open_log(log_file set and not empty ? LOG_TYPE_FILE : LOG_TYPE_EVENTLOG,
//              log_config.debug_level, log_file)
// and release_agent_resources closes it with close_log(). The file's size
// limit is read from log_config.log_file_size (megabytes, 0: no rotation)
// at every message.

#include <optional>
#include <string>
#include <string_view>

// The log's configuration values. The main thread sets them once at start-up,
// before any worker thread exists; everything else only reads them.
struct log_settings {
    std::optional<std::string> log_file;  // LogFile
    int log_file_size = 1;                // LogFileSize (MB)
    int debug_level = 3;                  // DebugLevel
};

extern log_settings log_config;

constexpr int LVL_NONE = 0;  // never written
constexpr int LVL_CRITICAL = 1;
constexpr int LVL_ERROR = 2;
constexpr int LVL_WARNING = 3;
constexpr int LVL_DEBUG = 4;
constexpr int LVL_INFORMATION = 127;  // always written

// Log targets, as open_log takes them.
constexpr int LOG_TYPE_CONSOLE = 0;
constexpr int LOG_TYPE_EVENTLOG = 1;
constexpr int LOG_TYPE_FILE = 2;

// Longest log file path plus its terminator.
constexpr int QRN_LOG_PATH_SIZE = 2048;

// Sets the maximum level; with level 0 the log stays on the console. A file
// log (type 2 with a non-empty path) that cannot be set up ends the program
// with exit status -1 after writing why to stderr. Type 1, or type 2 without
// a path, registers the event source named by agent_event_source.
void open_log(int type, int level, const char* path);
// Releases the event source or the file's mutex; later messages go to the
// console again.
void close_log();

// SUCCEED when a message of this level would be written, else FAIL. Lets a
// caller skip building an expensive debug text.
int log_level_enabled(int level);

// Writes one message if its level is within the configured level
// (information is always written). The text is formatted only when written.
// Every control character of the message (C0, DEL and UTF-8 C1) is written
// escaped ("\\n", "\\r", "\\t", "\\xHH", "\\u00HH"), so nothing a peer or a
// command supplies can forge a line or steer a terminal.
void qrn_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The text with its control characters escaped, as qrn_log writes it.
std::string log_escape(std::string_view text);

// Error texts for messages. Each returns its own process-wide buffer, which
// the next call overwrites: use the text at once.
// "[<number>] <C library text>"
const char* strerror_text(int error_number);
// "[0x<code>] <system message text>"
const char* system_error_text(unsigned long code);
// "[0x<code>] <text from the loaded module's message table>"
const char* module_error_text(unsigned long code, const char* module);
