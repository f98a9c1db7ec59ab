#pragma once
// Small wrappers over the PDH calls: each takes the caller's function name
// for its messages and returns the PDH status (0 on success). Status texts
// are the PDH module's own. Windows only.

#include "qrnwin32/counter_path.h"
#include "qrnwin32/pdh_api.h"

struct perf_counter_entry;

// The PDH module's text of a status, for messages.
const char* pdh_status_text(PDH_STATUS status);
// A counter status that carries a value: valid or new data.
bool is_data_status(DWORD status);

// Builds the path from its elements (flags 0) into `path` as UTF-8 (at most
// COUNTER_PATH_SIZE bytes).
PDH_STATUS make_counter_path(const char* caller, PDH_COUNTER_PATH_ELEMENTS_W* elements,
                             char* path);
PDH_STATUS open_pdh_query(const char* caller, PDH_HQUERY* query);
// Adds the counter when *handle is none, then validates the path. On failure
// a handle that exists is removed (and cleared when that works). With an
// entry, its status becomes COUNTER_ADDED or COUNTER_UNSUPPORTED.
PDH_STATUS add_pdh_counter(const char* caller, perf_counter_entry* entry, PDH_HQUERY query,
                           const char* counterpath, PDH_HCOUNTER* handle);
// A raw record whose counter status is not valid or new data fails with it.
PDH_STATUS get_raw_counter_value(const char* caller, const char* counterpath,
                                 PDH_HCOUNTER handle, PDH_RAW_COUNTER* raw);
PDH_STATUS collect_pdh_query(const char* caller, const char* counterpath, PDH_HQUERY query);

// The localized name of a counter or object by its fixed index, cached per
// thread for the thread's life; "UnknownPerformanceCounter" (not cached)
// when the lookup fails.
const wchar_t* get_counter_name(DWORD index);

// check_counter_path (counter_path.h) with PDH's parser, builder and names.
int check_counter_path(char* counterpath);
// Reads the counter once in a query of its own (a counter that needs two
// samples takes one second). The PDH status, 0 with *value set.
PDH_STATUS measure_counter_value(const char* caller, const char* counterpath, double* value);
