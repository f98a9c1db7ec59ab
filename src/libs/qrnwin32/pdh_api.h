#pragma once
// The Performance Data Helper functions the agent calls, through one table
// that unit tests swap. Filled with the real functions (pdh.dll is imported
// by the program, so under Wine a stand-in beside a copy of the program
// takes its place). Windows only.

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
// Puts the real functions back.
void reset_pdh_api();

// A query owned by the caller, closed through the table.
namespace handle_close {
inline void pdh_query_close(PDH_HQUERY query) { pdh_api.PdhCloseQuery(query); }
}  // namespace handle_close
using unique_pdh_query = unique_any<null_is_invalid<PDH_HQUERY, &handle_close::pdh_query_close>>;
