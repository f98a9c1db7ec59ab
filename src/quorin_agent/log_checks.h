#pragma once
// The log and event-log items (log[], logrt[], eventlog[]): their parameters,
// how many records one check may analyse and send, and when an item becomes
// not supported. They exist only as active checks; the processing pass hands
// every due entry of theirs here.

#include "active_state.h"

// How one due entry went: the pass goes on, or stops because the buffer
// refused a persistent value.
enum class check_outcome { done, buffer_full };

// One check of a log[] or logrt[] entry.
check_outcome process_log_check(active_metric& metric, const char* server, unsigned short port);

// ---- Shared by the log and event-log branches ----

// maxlines, a rate per second: empty (or none) is MaxLinesPerSecond,
// otherwise a decimal number from 1 to 1000. FAIL for anything else.
int parse_maxlines(const char* text, int* maxlines);

// Mode "all" (or empty) reads existing records, "skip" leaves skip_existing
// as it was (set for an entry received with lastlogsize 0). FAIL otherwise.
int apply_log_mode(const char* mode, unsigned char* skip_existing);

// Records one check may send and analyse: maxlines per second of the
// item's interval, and four times that.
struct record_limits {
    int send;
    int analyse;
};
record_limits record_limits_for(int maxlines, int refresh);

// The item becomes not supported: logged, and "QRN_NOTSUPPORTED" sent with
// its position (and mtime, for logrt[]).
void disable_log_item(active_metric& metric, const char* server, unsigned short port,
                      bool with_mtime);
