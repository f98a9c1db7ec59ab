#pragma once
// Running a command line through the command interpreter ("cmd /C"), either
// waiting for its output or leaving it to run on its own.
//
// Both may be called from several threads at once; nothing is shared between
// calls.

#include <cstddef>

// Captured output at or beyond this size makes the run fail.
constexpr int COMMAND_OUTPUT_LIMIT_KB = 512;
constexpr std::size_t COMMAND_OUTPUT_LIMIT = COMMAND_OUTPUT_LIMIT_KB * 1024;

// Runs the UTF-8 command and collects what it writes to standard output and
// standard error, for at most timeout_seconds. `output` is the address of the
// caller's buffer pointer (a qrn_malloc block or none), or null when the
// output is not wanted. The command and every process it started are ended
// before the call returns.
//
// SUCCEED: *output holds the bytes the command wrote, NUL-terminated.
// FAIL or TIMEOUT_ERROR: *output is freed and set to none; `error` holds the
// reason, or is empty when the reason was only logged (output limit, read
// failure).
int qrn_execute_wait(const char* command, char** output, char* error, std::size_t error_size,
                     int timeout_seconds);

// Starts the command and returns: SUCCEED once the process exists, FAIL
// otherwise. The process is not waited for and never ended by the agent.
int qrn_execute_nowait(const char* command);
