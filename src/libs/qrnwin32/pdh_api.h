#pragma once
// The Performance Data Helper functions the agent calls, through one table
// that unit tests swap. pdh.dll is no KnownDLL: it is loaded from the system
// folder on first use (pdh_api_missing), so under Wine a stand-in in a test
// prefix's system folder takes its place. Windows only.

#include "qrncommon/handles_win.h"

#include <pdh.h>
#include <pdhmsg.h>

struct pdh_api_table {
    decltype(&::PdhOpenQueryW) PdhOpenQueryW;
    decltype(&::PdhCloseQuery) PdhCloseQuery;
    decltype(&::PdhAddCounterW) PdhAddCounterW;
    decltype(&::PdhRemoveCounter) PdhRemoveCounter;
    decltype(&::PdhValidatePathW) PdhValidatePathW;
    decltype(&::PdhCollectQueryData) PdhCollectQueryData;
    decltype(&::PdhGetRawCounterValue) PdhGetRawCounterValue;
    decltype(&::PdhCalculateCounterFromRawValue) PdhCalculateCounterFromRawValue;
    decltype(&::PdhMakeCounterPathW) PdhMakeCounterPathW;
    decltype(&::PdhParseCounterPathW) PdhParseCounterPathW;
    decltype(&::PdhLookupPerfNameByIndexW) PdhLookupPerfNameByIndexW;
};

extern pdh_api_table pdh_api;
// Empties the table: the next pdh_api_missing looks the library up again.
void reset_pdh_api();
// Loads pdh.dll on first use and fills the members that are none. The name
// of a function still missing (logged), or null when the table is complete.
const char* pdh_api_missing();

// A query owned by the caller, closed through the table.
namespace handle_close {
inline void pdh_query_close(PDH_HQUERY query) { pdh_api.PdhCloseQuery(query); }
}  // namespace handle_close
using unique_pdh_query = unique_any<null_is_invalid<PDH_HQUERY, &handle_close::pdh_query_close>>;
