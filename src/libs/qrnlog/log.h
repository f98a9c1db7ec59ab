#pragma once
// The agent's log: console, file with size rotation, or the Windows event log.

constexpr int LVL_CRITICAL = 1;
constexpr int LVL_ERROR = 2;
constexpr int LVL_WARNING = 3;
constexpr int LVL_DEBUG = 4;
constexpr int LVL_INFORMATION = 127;  // always written

// Writes one message if its level is within the configured debug level
// (information is always written). The text is formatted only when written.
void qrn_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
