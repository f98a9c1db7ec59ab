/*
 * Holds the process's one table of PDH functions and the rows that fill it by name from the system
 * folder's library. The wrappers call through pdh_api, while loading and emptying go through the
 * rows, so both work on the same pointers.
 */
#include "qrnwin32/pdh_api.h"

#include "threads/symbols.h"

pdh_api_table pdh_api;

namespace {
// Each row ties an exported name to its own table member; a function added to pdh_api_table needs
// a row here to be looked up.
api_rows pdh_rows{"pdh.dll",
                  api_source::system32,
                  {api_entry("PdhOpenQueryW", pdh_api.PdhOpenQueryW),
                   api_entry("PdhCloseQuery", pdh_api.PdhCloseQuery),
                   api_entry("PdhAddCounterW", pdh_api.PdhAddCounterW),
                   api_entry("PdhRemoveCounter", pdh_api.PdhRemoveCounter),
                   api_entry("PdhValidatePathW", pdh_api.PdhValidatePathW),
                   api_entry("PdhCollectQueryData", pdh_api.PdhCollectQueryData),
                   api_entry("PdhGetRawCounterValue", pdh_api.PdhGetRawCounterValue),
                   api_entry("PdhCalculateCounterFromRawValue",
                             pdh_api.PdhCalculateCounterFromRawValue),
                   api_entry("PdhMakeCounterPathW", pdh_api.PdhMakeCounterPathW),
                   api_entry("PdhParseCounterPathW", pdh_api.PdhParseCounterPathW),
                   api_entry("PdhLookupPerfNameByIndexW", pdh_api.PdhLookupPerfNameByIndexW)}};
}  // namespace

void reset_pdh_api()
{
    pdh_rows.reset();
}

const char* pdh_api_missing()
{
    return pdh_rows.missing();
}
