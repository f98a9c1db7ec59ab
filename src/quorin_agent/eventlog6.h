#pragma once
// The event channel reader: events of a channel after the position the item
// remembers (an event record id), read through wevtapi.dll.
//
// wevtapi.dll is optional: it and its functions are loaded on first use
// (system folder only) into wevtapi_api. A missing library or function is
// reported once per check and makes the item not supported; the rest of the
// agent never calls into it. Tests fill the table with their own functions.
//
// One check cycle: initialize_eventlog6, any number of process_eventlog6,
// finalize_eventlog6.

#include "eventlog.h"

#include "qrncommon/handles_win.h"

#include <winevt.h>

#include <cstdint>
#include <vector>

struct wevtapi_api_table {
    decltype(&::EvtOpenLog) EvtOpenLog;
    decltype(&::EvtGetLogInfo) EvtGetLogInfo;
    decltype(&::EvtCreateRenderContext) EvtCreateRenderContext;
    decltype(&::EvtQuery) EvtQuery;
    decltype(&::EvtNext) EvtNext;
    decltype(&::EvtRender) EvtRender;
    decltype(&::EvtOpenPublisherMetadata) EvtOpenPublisherMetadata;
    decltype(&::EvtFormatMessage) EvtFormatMessage;
    decltype(&::EvtClose) EvtClose;
};
extern wevtapi_api_table wevtapi_api;
// Empties the table and forgets the library: the next use loads it again.
void reset_wevtapi_api();
// Loads wevtapi.dll on the first call and fills the members that are none (a
// member a test has set is left as it is). The name of the first function
// that is missing (logged), or null when the channel interface is complete.
const char* wevtapi_missing_function();

constexpr const char* WEVTAPI_LIBRARY = "wevtapi.dll";

// The render context's value paths, in slot order.
constexpr int RENDER_VALUE_COUNT = 8;
extern const wchar_t* const RENDER_VALUE_PATHS[RENDER_VALUE_COUNT];

// Only the audit-failure (bit 52) and audit-success (bit 53) keywords are
// handed back.
constexpr std::uint64_t AUDIT_KEYWORDS_MASK = 0x0030000000000000ULL;
constexpr std::uint64_t AUDIT_FAILURE_KEYWORD = 0x0010000000000000ULL;
constexpr std::uint64_t AUDIT_SUCCESS_KEYWORD = 0x0020000000000000ULL;

// A channel handle, closed through the table so that a test's fake sees it.
namespace handle_close {
inline void evt_close(EVT_HANDLE handle) { wevtapi_api.EvtClose(handle); }
}  // namespace handle_close
using unique_evt_handle = unique_any<null_is_invalid<EVT_HANDLE, &handle_close::evt_close>>;

// The per-cycle state the caller holds between the calls; its handles are
// closed by finalize_eventlog6 (or at the latest when it goes out of scope).
struct eventlog6_cycle {
    std::uint64_t first_id = 0;  // oldest record id of the channel
    std::uint64_t last_id = 0;   // one past the newest record id
    unique_evt_handle render_context;
    unique_evt_handle query;  // the events after the position
    // Every event of the cycle is rendered and formatted into these, so that
    // reading an event does not allocate them anew.
    std::vector<BYTE> render_buffer;
    std::vector<wchar_t> message_buffer;
};

// Opens the channel `name` (UTF-8), corrects *lastlogsize when the channel
// no longer holds it and prepares the query for the events after it.
int initialize_eventlog6(const char* name, std::uint64_t* lastlogsize, eventlog6_cycle& cycle);
// Reads the next event. SUCCEED with a message: one event, *lastlogsize is
// its record id; SUCCEED without one: nothing more in this cycle. The texts
// of the record passed in are emptied, their blocks kept for the new event.
int process_eventlog6(const char* name, std::uint64_t* lastlogsize, eventlog6_cycle& cycle,
                      event_record& record, unsigned char skip_old);
// Closes the cycle's handles; always SUCCEED.
int finalize_eventlog6(eventlog6_cycle& cycle);
