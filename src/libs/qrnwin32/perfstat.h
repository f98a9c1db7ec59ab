#pragma once
// The performance counter sampler: one PDH query holding every sampled
// counter, a list of entries each with its ring of calculated values, and
// the sampling cycle the collector thread runs once a second. Windows only.
//
// Entries are linked at the head under the mutex QRN_MUTEX_PERFSTAT and are
// fully built before they are published, so readers walk the list without
// it. Removed entries are kept aside until the sampler is freed, so a reader
// never walks into freed memory.

#include "qrnwin32/perf_counter.h"

#include <windows.h>
#include <pdh.h>

#include <atomic>
#include <ctime>
#include <optional>
#include <string>

// Seconds of the C library clock; tests replace it to cross the retry time.
extern std::time_t (*perf_clock)();

// Opens the query; with use_mutex first creates QRN_MUTEX_PERFSTAT and ends
// the process with exit status 1 when that fails. SUCCEED or FAIL (then the
// sampler stays not started).
int init_perf_collector(int use_mutex);
// Removes every counter, closes the query, frees every entry, destroys the
// mutex.
void free_perf_collector();
bool sampler_started();

// The entry for the counter (an existing one when it matches), or none; see
// the rules in perfstat_win.cpp.
perf_counter_entry* add_perf_counter(const char* name, const char* counterpath, int interval);
void remove_perf_counter(perf_counter_entry* entry);
// Back to COUNTER_UNSUPPORTED with an empty history; handle and ring stay.
void deactivate_perf_counter(perf_counter_entry* entry);
// One sampling cycle over every counter (the collector thread only).
void collect_perfstat();
// Average of the newest values (interval 0: all held); 0 unless active, or
// when the interval is longer than the entry's history.
double average_counter_value(const perf_counter_entry* entry, int interval);

// The first entry in list order with this path and interval / this name.
perf_counter_entry* find_perf_counter(const char* counterpath, int interval);
perf_counter_entry* find_named_perf_counter(const char* name);
