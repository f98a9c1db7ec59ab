#pragma once
// The classic event log reader: one record per call after the position the
// item remembers (a record number), with its message expanded from the
// message modules registered for its source.
//
// The event log functions live in advapi32, which cannot be swapped for a
// stand-in, so the reader reaches them through classic_eventlog_api; tests
// put their own record server there. The table also holds the version query
// that chooses between this reader and the channel reader (eventlog6.h).

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

struct classic_eventlog_api_table {
    decltype(&::OpenEventLogW) OpenEventLogW;
    decltype(&::GetNumberOfEventLogRecords) GetNumberOfEventLogRecords;
    decltype(&::GetOldestEventLogRecord) GetOldestEventLogRecord;
    decltype(&::ReadEventLogW) ReadEventLogW;
    decltype(&::CloseEventLog) CloseEventLog;
    decltype(&::GetVersionExW) GetVersionExW;
};
extern classic_eventlog_api_table classic_eventlog_api;
void reset_classic_eventlog_api();

// At most this many insertion strings reach the message formatter.
constexpr int INSERT_STRING_LIMIT = 100;

// One record as a reader hands it back. No message means nothing new was read.
struct event_record {
    std::uint32_t timestamp = 0;  // seconds since 1970-01-01 UTC
    std::string source;
    std::optional<std::string> event_source_name;  // channel reader only
    std::uint16_t severity = 0;  // event type (classic) or level (channel)
    std::optional<std::string> message;
    std::uint32_t event_id = 0;
    std::uint64_t keywords = 0;  // channel reader: the two audit bits only
};

// Reads the first readable record after *lastlogsize from the log `name`
// (UTF-8). skip_old: skip everything already in the log. SUCCEED with a
// message: one record, *lastlogsize is its number; SUCCEED without one:
// nothing new; FAIL: the log cannot be opened.
int process_eventlog(const char* name, std::uint64_t* lastlogsize, event_record& record,
                     unsigned char skip_old);

// The operating system's major version (GetVersionExW), 0 when unknown.
unsigned long os_major_version();
