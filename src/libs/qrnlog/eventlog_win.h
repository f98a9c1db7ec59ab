#pragma once
// The event-log calls behind the log's event-log target. Tests swap them for
// fakes (Wine's event log stores nothing); reset_eventlog_api puts the real
// ones back.

#include <windows.h>

struct eventlog_api_table {
    decltype(&::RegisterEventSourceW) RegisterEventSourceW;
    decltype(&::ReportEventW) ReportEventW;
    decltype(&::DeregisterEventSource) DeregisterEventSource;
};
extern eventlog_api_table eventlog_api;
void reset_eventlog_api();

// Event type for a log level: error for critical and error, warning for
// warning, information for everything else.
WORD event_type_for_level(int level);
