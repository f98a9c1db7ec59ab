#pragma once
// The eventlog[] branch of the processing pass: the item's parameters, the
// reader chosen by the Windows version, the four filters, the values sent
// with their position, and when the item becomes not supported.

#include "active_state.h"
#include "log_checks.h"

#include <cstdint>
#include <string>

// Severity sent and name matched for a record of either reader. Any other
// type or level is sent unchanged and matched as the empty name.
struct event_severity {
    std::uint16_t value;
    const char* name;
};
event_severity classic_severity(std::uint16_t event_type);
event_severity channel_severity(std::uint16_t level, std::uint64_t keywords);

// Reads and sends the new records of one due eventlog[] entry. buffer_full
// when the buffer refused a value: the entry keeps its position and due
// time, and the pass must end at once.
check_outcome process_eventlog_check(active_metric& metric, const char* server,
                                     unsigned short port);
