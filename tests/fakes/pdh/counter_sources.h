#pragma once
// Where the stand-in's counters come from. With QRN_PDH_SCRIPT naming a file
// (a Windows path, or a Linux path that is reached through drive Z:), every
// counter, name and failure is read from that file, which is read again
// whenever its text changes; without it the processor counters, the queue
// length and the up time are measured live from what Wine serves.
//
// Script lines, fields separated by tabs, '#' starts a comment line:
//   name     <index> <text>           a counter or object name by index
//   counter  <path>  <kind> <steps>    kind: instant, rate, percent, elapsed
//   absent   <path>                    the object and counter exist, this
//                                      instance does not (yet)
//   fail     <function> <status>       that function answers the status
// Steps are separated by spaces; one is taken per collection and the last
// one repeats. A step is a raw value (rate: a running count over steps one
// second apart), "raw:<status>" for a raw record carrying that counter
// status, "calc:<status>" for a calculation answering it, or "-" for a value
// the calculation ignores (a negative denominator). Statuses are hex.

#include "counter_paths.h"

#include <windows.h>
#include <pdh.h>
#include <pdhmsg.h>

#include <string>

enum class counter_kind { instant, rate, percent, elapsed };

// What one counter of a query remembers between collections.
struct counter_state {
    std::size_t taken = 0;     // steps taken from the current series
    std::wstring series_seen;  // the series those steps came from
    counter_kind kind = counter_kind::instant;
};

// Every call below runs under the stand-in's lock.
void refresh_source();
bool lookup_name(DWORD index, std::wstring& name);
// The status a script told this function to answer, 0 for none.
PDH_STATUS scripted_failure(const char* function);
// 0 when the counter exists, else PDH_CSTATUS_NO_OBJECT, _NO_COUNTER or
// _NO_INSTANCE.
PDH_STATUS check_counter(const counter_path& path);
// Starts one collection: live figures are read once for all its counters.
void begin_collection();
// One raw sample of the counter (its CStatus tells whether it is valid).
void take_sample(const counter_path& path, counter_state& state, PDH_RAW_COUNTER& raw);

// A raw record whose calculation must answer `status`: MultiCount 0 marks
// it, SecondValue carries the status.
constexpr DWORD CALC_STATUS_MARK = 0;
