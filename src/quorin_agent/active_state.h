#pragma once
// What an active-check thread holds: its item list, its value buffer and the
// expressions its server sent. Each thread has its own active_check_state,
// reached through active_state(); no locks are taken. A leaf: the list code
// (active_checks) and the buffer code (value_buffer) both build on it.

#include "logrt.h"

#include "qrnregexp/global_regexp.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

constexpr unsigned char METRIC_ACTIVE = 0;
constexpr unsigned char METRIC_NOTSUPPORTED = 1;

// One item received from the server. key_orig is the entry's identity and the
// key its values are reported under.
struct active_metric {
    std::string key;       // the key to evaluate
    std::string key_orig;  // the key as the server knows the item
    std::uint64_t lastlogsize = 0;
    std::int32_t refresh = 0;    // seconds between checks
    std::int32_t nextcheck = 0;  // Unix time the item is due; 0: at once
    std::int32_t mtime = 0;
    unsigned char skip_existing = 0;
    unsigned char state = METRIC_ACTIVE;
    std::int32_t in_big_record = 0;
    std::int32_t file_id_mode = 0;
    std::int32_t error_count = 0;
    std::int32_t logfile_count = 0;
    std::vector<logfile_entry> logfiles;  // log items: the files of the previous check
};

// One expression of the "regexp" array of the list reply, kept for the log
// items' "@name" references.
using received_regexp = global_regexp;

// One value waiting for upload. Values of log records are persistent: they
// carry the read position the server keeps, so they are never dropped.
struct buffer_element {
    std::string host;  // Hostname
    std::string key;   // the item's key_orig
    std::string value;
    std::uint64_t lastlogsize = 0;  // 0: not set
    std::int32_t timestamp = 0;     // 0: not set
    std::optional<std::string> source;
    std::int32_t severity = 0;  // 0: not set
    std::int32_t clock = 0;
    std::int32_t ns = 0;
    std::int32_t event_id = 0;  // 0: not set
    std::int32_t mtime = 0;     // 0: not set
    unsigned char persistent = 0;
};

struct value_buffer {
    // BufferSize slots, allocated once; index 0 is the oldest value.
    std::vector<buffer_element> elements;
    std::int32_t count = 0;
    std::int32_t persistent_count = 0;
    std::int32_t lastsent = 0;     // last successful upload (thread start before)
    std::int32_t error_since = 0;  // start of the current failure streak, or 0
};

struct active_check_state {
    std::vector<active_metric> metrics;  // in the order received; never shrinks
    // Position in `metrics` of each key_orig: a list of 300,000 items would
    // otherwise cost a scan of the whole list per item.
    std::unordered_map<std::string, std::size_t> metric_index;
    value_buffer buffer;
    std::vector<received_regexp> regexps;
    int last_refresh_result = 0;  // SUCCEED at start
};

// The calling thread's state: the one bound by an active_state_binding, or
// else one of the thread's own that free_active_metrics empties.
active_check_state& active_state();

// Makes `state` the calling thread's state while the binding lives.
class active_state_binding {
public:
    explicit active_state_binding(active_check_state& state);
    ~active_state_binding();
    active_state_binding(const active_state_binding&) = delete;
    active_state_binding& operator=(const active_state_binding&) = delete;

private:
    active_check_state* previous_;
};
