#pragma once
// One sampled counter and its states: what the PDH wrappers update and the
// sampler lists, kept apart so the wrappers need not know the sampler.
// Windows only.

#include "qrnwin32/counter_path.h"
#include "qrnwin32/perf_ring.h"

#include <windows.h>
#include <pdh.h>

#include <atomic>
#include <optional>
#include <string>

constexpr int COUNTER_UNSUPPORTED = 0;          // not sampled; retried every 600 s
constexpr int COUNTER_ADDED = 1;                // in the query, no value yet
constexpr int COUNTER_NEEDS_SECOND_SAMPLE = 2;  // one raw sample held
constexpr int COUNTER_ACTIVE = 3;               // the ring holds a value

constexpr int MAX_AVERAGE_PERIOD = 900;
constexpr int UNSUPPORTED_RETRY_PERIOD = 600;
// Doubles, and percentages not capped at 100.
constexpr DWORD PERF_COUNTER_FORMAT = PDH_FMT_DOUBLE | PDH_FMT_NOCAP100;

struct perf_counter_entry {
    perf_counter_entry* next = nullptr;
    std::optional<std::string> name;  // configured counters only
    std::string counterpath;          // UTF-8
    int interval = 0;                 // history in seconds, also the ring size
    std::atomic<int> status{COUNTER_UNSUPPORTED};
    PDH_HCOUNTER handle = nullptr;    // owned by the sampler's query
    PDH_RAW_COUNTER raw_pair[2]{};
    int older_raw_slot = 0;           // which of raw_pair holds the older sample
    perf_ring ring;
};
