#pragma once
// Active checks: one thread per ServerActive address asks its server which
// items to watch for this host, evaluates each on its own interval and hands
// the values to the thread's value buffer, which uploads them to the same
// server.
//
// Everything a thread works on (item list, buffer, expressions) is its own
// active_check_state (active_state.h); no locks are taken.

#include "active_state.h"
#include "value_buffer.h"

#include "threads/threads.h"

#include <cstdint>
#include <string>

// Thread entry. args is a thread_args allocated with new, whose data points to
// the thread's active_server; the thread frees it. The thread's state lives
// on its stack, bound for the whole loop.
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
