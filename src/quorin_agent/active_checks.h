#pragma once
// Active checks: one thread per ServerActive address asks its server which
// items to watch for this host, evaluates each on its own interval and hands
// the values to the thread's value buffer, which uploads them to the same
// server.
//
// Everything a thread works on (item list, buffer, expressions) is its own
// active_check_state, reached through active_state(); no locks are taken.

#include "value_buffer.h"

#include "threads/threads.h"

#include <cstdint>
#include <memory>
#include <string>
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
    std::vector<std::string> logfiles;  // log items: the files of the previous check
};

// One expression of the "regexp" array of the list reply, kept for the log
// items' "@name" references.
struct received_regexp {
    std::string name;
    std::string expression;
    int expression_type = 0;
    char exp_delimiter = '\0';
    int case_sensitive = 0;
};

struct active_check_state {
    std::vector<active_metric> metrics;  // in the order received; never shrinks
    value_buffer buffer;
    std::vector<received_regexp> regexps;
    int last_refresh_result = 0;  // SUCCEED at start
};

// The calling thread's state, created on first use and destroyed by
// free_active_metrics.
active_check_state& active_state();

// Thread entry. args is a thread_args allocated with new, whose data points to
// the thread's active_server; the thread frees it.
unsigned long QRN_THREAD_CALL active_check_loop(void* args);

// An empty item list and, the first time, the buffer of BufferSize slots.
void init_active_metrics();
// Releases the calling thread's list, expressions and buffer.
void free_active_metrics();
// Every entry becomes METRIC_NOTSUPPORTED.
void disable_all_metrics();
// The earliest nextcheck of the active entries, or FAIL when there is none.
int get_min_nextcheck();
// Adds a new entry or updates the one with the same key_orig.
void add_check(const char* key, const char* key_orig, int refresh, std::uint64_t lastlogsize,
               int mtime);
// Applies a list reply of host:port to the item list and the expressions.
int parse_list_of_checks(const char* text, const char* host, unsigned short port);
// The "active checks" request for this host, as sent.
std::string build_active_checks_request();
// Downloads and applies the item list. SUCCEED when the connection, the
// request and the reply all went through, whatever the reply held.
int refresh_active_checks(const char* host, unsigned short port);
// Evaluates every due active entry and stores its value.
void process_active_checks(const char* server, unsigned short port);
