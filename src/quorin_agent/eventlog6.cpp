#include "eventlog6.h"

#include "qrncommon/common.h"
#include "qrncommon/handles_win.h"
#include "qrncommon/wide.h"
#include "qrnlog/log.h"
#include "threads/symbols.h"

#include <vector>

// Shared by all readers and null in every slot until it is filled, so nothing here may be called
// before wevtapi_missing_function has returned null.
wevtapi_api_table wevtapi_api;

// The system returns the rendered values in the order of these paths, so the order must match
// render_slot: path 0 is read as SLOT_PROVIDER, path 6 as SLOT_TIME_CREATED. The last path has no
// slot name and its value is not read.
const wchar_t* const RENDER_VALUE_PATHS[RENDER_VALUE_COUNT] = {
    L"/Event/System/Provider/@Name",
    L"/Event/System/Provider/@EventSourceName",
    L"/Event/System/EventRecordID",
    L"/Event/System/EventID",
    L"/Event/System/Level",
    L"/Event/System/Keywords",
    L"/Event/System/TimeCreated/@SystemTime",
    L"Event/EventData/Data",
};

namespace {

// Indexes into the variants that rendered_values holds. Adding or moving an entry means the same
// change in RENDER_VALUE_PATHS.
enum render_slot {
    SLOT_PROVIDER,
    SLOT_EVENT_SOURCE_NAME,
    SLOT_RECORD_ID,
    SLOT_EVENT_ID,
    SLOT_LEVEL,
    SLOT_KEYWORDS,
    SLOT_TIME_CREATED,
};

// In bytes. The eight variants take 16 bytes each, 128 together, which leaves 128 for strings
// before a second call is needed.
constexpr DWORD INITIAL_RENDER_BUFFER = 256;
constexpr DWORD CHANNEL_NOT_FOUND = 15007;       // ERROR_EVT_CHANNEL_NOT_FOUND
// With this code and the two below, expand_message6 still keeps the text: some inserts were not
// resolved, but the rest is readable.
constexpr DWORD UNRESOLVED_VALUE_INSERT = 15029;
constexpr DWORD UNRESOLVED_PARAMETER_INSERT = 15030;
constexpr DWORD MAX_INSERTS_REACHED = 15031;
// Event times count 100-nanosecond ticks from 1601. This is the distance to 1970: 11644473600
// seconds times 10000000 ticks.
constexpr std::uint64_t FILETIME_OF_1970 = 116444736000000000ULL;
constexpr std::uint64_t FILETIME_TICKS_PER_SECOND = 10000000ULL;

api_rows wevtapi_rows{WEVTAPI_LIBRARY,
                     api_source::system32,
                     // In the order the reader first calls them, so that a
                     // missing library is reported as its first function missing.
                     {api_entry("EvtOpenLog", wevtapi_api.EvtOpenLog),
                      api_entry("EvtGetLogInfo", wevtapi_api.EvtGetLogInfo),
                      api_entry("EvtCreateRenderContext", wevtapi_api.EvtCreateRenderContext),
                      api_entry("EvtQuery", wevtapi_api.EvtQuery),
                      api_entry("EvtNext", wevtapi_api.EvtNext),
                      api_entry("EvtRender", wevtapi_api.EvtRender),
                      api_entry("EvtOpenPublisherMetadata", wevtapi_api.EvtOpenPublisherMetadata),
                      api_entry("EvtFormatMessage", wevtapi_api.EvtFormatMessage),
                      api_entry("EvtClose", wevtapi_api.EvtClose)}};

unsigned long long wide64(std::uint64_t v)
{
    return static_cast<unsigned long long>(v);
}

// The rendered values of an event: RENDER_VALUE_COUNT variants at the start
// of the buffer, their strings after them. The buffer is the caller's, so
// that one block serves event after event.
class rendered_values {
public:
    explicit rendered_values(std::vector<BYTE>& buffer) : buffer_(buffer) {}

    // FALSE with the system's error when the event cannot be rendered.
    bool render(EVT_HANDLE context, EVT_HANDLE event)
    {
        // Starts again from a zeroed buffer, so no value of an earlier event can remain.
        buffer_.assign(INITIAL_RENDER_BUFFER, 0);
        DWORD used = 0, count = 0;
        if (wevtapi_api.EvtRender(context, event, EvtRenderEventValues,
                                  static_cast<DWORD>(buffer_.size()), buffer_.data(), &used,
                                  &count))
            return has_all_slots(count);
        // On this error the system has put the size it needs into used. A size that is no larger
        // than the buffer could not help, so it counts as a failure.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || used <= buffer_.size())
            return false;
        // Grows once only: if 400 bytes were asked for, the second call gets exactly 400, and a
        // second failure is final.
        buffer_.assign(used, 0);
        if (!wevtapi_api.EvtRender(context, event, EvtRenderEventValues,
                                   static_cast<DWORD>(buffer_.size()), buffer_.data(), &used,
                                   &count))
            return false;
        return has_all_slots(count);
    }

    // Valid only after render returned true, and for slots below RENDER_VALUE_COUNT. String values
    // point into the buffer, so the reference must not be used after the next render.
    const EVT_VARIANT& at(int slot) const
    {
        return reinterpret_cast<const EVT_VARIANT*>(buffer_.data())[slot];
    }

    // A number of any unsigned width (the keywords come as a hexadecimal
    // 64-bit value, the level as a byte); 0 for anything else.
    std::uint64_t number(int slot) const
    {
        const EVT_VARIANT& v = at(slot);
        switch (v.Type) {
        case EvtVarTypeByte:
            return v.ByteVal;
        case EvtVarTypeUInt16:
            return v.UInt16Val;
        case EvtVarTypeUInt32:
        case EvtVarTypeHexInt32:
            return v.UInt32Val;
        case EvtVarTypeUInt64:
        case EvtVarTypeHexInt64:
        // A file time lies in the same union as the 64-bit number, so it can be read as one.
        case EvtVarTypeFileTime:
            return v.UInt64Val;
        default:
            return 0;
        }
    }

    // The string in the slot, inside the buffer; none for anything else.
    const wchar_t* text(int slot) const
    {
        const EVT_VARIANT& v = at(slot);
        return v.Type == EvtVarTypeString ? v.StringVal : nullptr;
    }

private:
    // Makes sure that at() stays within the buffer. It sets an error of its own because the render
    // call succeeded and the callers log GetLastError.
    bool has_all_slots(DWORD count)
    {
        if (count >= RENDER_VALUE_COUNT &&
            buffer_.size() >= RENDER_VALUE_COUNT * sizeof(EVT_VARIANT))
            return true;
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }

    std::vector<BYTE>& buffer_;
};

// A query over the channel path; its failure is logged as the reader's
// messages say.
unique_evt_handle query_channel(const wchar_t* name, const wchar_t* query, DWORD flags)
{
    unique_evt_handle handle(wevtapi_api.EvtQuery(nullptr, name, query, flags));
    if (!handle) {
        // Taken at once, before the logging calls can change it.
        const DWORD error = GetLastError();
        if (error == CHANNEL_NOT_FOUND)
            qrn_log(LVL_WARNING, "EvtQuery channel missed:%s", system_error_text(error));
        else
            qrn_log(LVL_WARNING, "EvtQuery failed:%s", system_error_text(error));
    }
    return handle;
}

// Takes one event and waits without a time limit. An empty handle means the end or a failure, and
// GetLastError tells which.
unique_evt_handle next_event(EVT_HANDLE query)
{
    EVT_HANDLE event = nullptr;
    DWORD returned = 0;
    if (!wevtapi_api.EvtNext(query, 1, &event, INFINITE, 0, &returned) || returned == 0) {
        // Callers recognise the end of a query by ERROR_NO_MORE_ITEMS alone, so no event without
        // an error is turned into that code.
        if (GetLastError() == ERROR_SUCCESS)
            SetLastError(ERROR_NO_MORE_ITEMS);
        return unique_evt_handle();
    }
    return unique_evt_handle(event);
}

// The record id of the first event of a query over the whole channel, in
// the given direction; nothing for an empty channel.
enum class first_event { found, empty, failed };
first_event first_record_id(const wchar_t* name, DWORD direction, EVT_HANDLE context,
                            std::uint64_t* id)
{
    unique_evt_handle query = query_channel(name, nullptr, EvtQueryChannelPath | direction);
    if (!query)
        return first_event::failed;
    unique_evt_handle event = next_event(query.get());
    if (!event) {
        const DWORD error = GetLastError();
        qrn_log(LVL_DEBUG, "first EvtNext failed:%s", system_error_text(error));
        // Only a channel without events starts over from 0; taking any other
        // failure for one would send the whole channel again.
        return error == ERROR_NO_MORE_ITEMS ? first_event::empty : first_event::failed;
    }
    std::vector<BYTE> buffer;
    rendered_values values(buffer);
    if (!values.render(context, event.get())) {
        qrn_log(LVL_WARNING, "EvtRender failed:%s", system_error_text(GetLastError()));
        return first_event::failed;
    }
    *id = values.number(SLOT_RECORD_ID);
    return first_event::found;
}

int qrn_open_eventlog6(const wchar_t* name, std::uint64_t* lastlogsize, eventlog6_cycle& cycle)
{
    qrn_log(LVL_DEBUG, "In %s()", __func__);
    cycle.first_id = 0;
    cycle.last_id = 0;
    std::uint64_t count = 0;
    int rc = FAIL;

    [&] {
        unique_evt_handle log(wevtapi_api.EvtOpenLog(nullptr, name, EvtOpenChannelPath));
        if (!log) {
            qrn_log(LVL_WARNING, "cannot open eventlog '%s':%s", wstring_to_utf8(name).c_str(),
                    system_error_text(GetLastError()));
            return;
        }
        EVT_VARIANT records{};
        DWORD used = 0;
        if (!wevtapi_api.EvtGetLogInfo(log.get(), EvtLogNumberOfLogRecords, sizeof records,
                                       &records, &used)) {
            qrn_log(LVL_WARNING, "EvtGetLogInfo failed:%s", system_error_text(GetLastError()));
            return;
        }
        count = records.UInt64Val;

        cycle.render_context.reset(wevtapi_api.EvtCreateRenderContext(
            RENDER_VALUE_COUNT, const_cast<LPCWSTR*>(RENDER_VALUE_PATHS), EvtRenderContextValues));
        if (!cycle.render_context) {
            qrn_log(LVL_WARNING, "EvtCreateRenderContext failed:%s",
                    system_error_text(GetLastError()));
            return;
        }

        switch (first_record_id(name, EvtQueryForwardDirection, cycle.render_context.get(),
                                &cycle.first_id)) {
        case first_event::failed:
            return;
        case first_event::empty:
            cycle.first_id = cycle.last_id = 1;
            count = 0;
            *lastlogsize = 0;
            rc = SUCCEED;
            return;
        case first_event::found:
            break;
        }

        // Record ids have gaps where records were cleared or overwritten, so
        // the oldest id plus the count can fall short of the newest id: the
        // newest event itself says where the channel ends.
        std::uint64_t newest = 0;
        if (first_record_id(name, EvtQueryReverseDirection, cycle.render_context.get(),
                            &newest) == first_event::found &&
            newest >= cycle.first_id)
            cycle.last_id = newest + 1;
        else
            cycle.last_id = cycle.first_id + count;

        if (*lastlogsize >= cycle.last_id) {
            *lastlogsize = cycle.first_id - 1;
            qrn_log(LVL_DEBUG, "lastlogsize is too big. It is set to:%llu", wide64(*lastlogsize));
        }
        rc = SUCCEED;
    }();

    qrn_log(LVL_DEBUG, "End of %s():%s FirstID:%llu LastID:%llu numIDs:%llu", __func__,
            result_code_name(rc), wide64(cycle.first_id), wide64(cycle.last_id), wide64(count));
    return rc;
}

// The position is the last record already read, so the comparison is strict: 180 gives
// Event/System[EventRecordID>180]. The handle passes to *query, and its owner has to close it.
int qrn_get_handle_eventlog6(std::uint64_t lastlogsize, const wchar_t* name, EVT_HANDLE* query)
{
    const std::wstring xpath =
        L"Event/System[EventRecordID>" + std::to_wstring(wide64(lastlogsize)) + L"]";
    *query = query_channel(name, xpath.c_str(), EvtQueryChannelPath).release();
    return *query != nullptr ? SUCCEED : FAIL;
}

// Unlike the classic reader's fallback, this text does not include the event's own data.
std::string fallback_message6(std::uint32_t event_id, const std::string& source)
{
    return "The description for Event ID:" + std::to_string(event_id) + " in Source:'" + source +
           "' cannot be found. Either the component that raises this event is not installed on"
           " your local computer or the installation is corrupted. You can install or repair the"
           " component on the local computer. If the event originated on another computer, the"
           " display information had to be saved with the event.";
}

// The message of an event from its provider's metadata into `message`;
// false when there is none. `buffer` holds the wide text on the way.
bool expand_message6(const wchar_t* provider, EVT_HANDLE event, std::vector<wchar_t>& buffer,
                     std::string& message)
{
    unique_evt_handle metadata(
        wevtapi_api.EvtOpenPublisherMetadata(nullptr, provider, nullptr, 0, 0));
    if (!metadata) {
        qrn_log(LVL_DEBUG, "provider '%s' could not be opened: %s",
                wstring_to_utf8(provider).c_str(), system_error_text(GetLastError()));
        return false;
    }
    DWORD used = 0;
    if (wevtapi_api.EvtFormatMessage(metadata.get(), event, 0, 0, nullptr,
                                     EvtFormatMessageEvent, 0, nullptr, &used) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || used == 0)
        return false;

    // Zeroed as a new block would be: a partly formatted text ends at its NUL.
    buffer.assign(used + 1, L'\0');
    DWORD error = ERROR_SUCCESS;
    if (!wevtapi_api.EvtFormatMessage(metadata.get(), event, 0, 0, nullptr,
                                      EvtFormatMessageEvent, used, buffer.data(), &used))
        error = GetLastError();
    switch (error) {
    case ERROR_SUCCESS:
    case UNRESOLVED_VALUE_INSERT:
    case UNRESOLVED_PARAMETER_INSERT:
    case MAX_INSERTS_REACHED:
        // The text as far as it was formatted.
        buffer.back() = L'\0';
        wstring_to_utf8(buffer.data(), message);
        return true;
    default:
        qrn_log(LVL_DEBUG, "%s() cannot format message: %s", __func__, system_error_text(error));
        return false;
    }
}

// How taking one event went: read, failed (the next may be tried), or the
// query has nothing more.
enum class next_outcome { read, failed, exhausted };

// Reads the next event of the cycle's query into the record, whose source
// and message texts come in empty; `message` stays empty when there is none.
next_outcome qrn_get_eventlog_message6(eventlog6_cycle& cycle, std::uint64_t* expected,
                                       const char* name, event_record& record,
                                       std::string& message)
{
    EVT_HANDLE query = cycle.query.get();
    if (query == nullptr) {
        qrn_log(LVL_DEBUG, "%s() no EvtQuery handle", __func__);
        return next_outcome::failed;
    }
    unique_evt_handle event = next_event(query);
    if (!event) {
        const DWORD error = GetLastError();
        if (error == ERROR_NO_MORE_ITEMS) {
            qrn_log(LVL_DEBUG, "%s() no more events, lastlogsize:%llu", __func__,
                    wide64(*expected));
            return next_outcome::exhausted;
        }
        qrn_log(LVL_WARNING, "EvtNext failed: %s, lastlogsize:%llu", system_error_text(error),
                wide64(*expected));
        return next_outcome::failed;
    }
    rendered_values values(cycle.render_buffer);
    if (!values.render(cycle.render_context.get(), event.get())) {
        qrn_log(LVL_WARNING, "EvtRender failed: %s", system_error_text(GetLastError()));
        return next_outcome::failed;
    }

    const wchar_t* provider = values.text(SLOT_PROVIDER);
    if (provider != nullptr)
        wstring_to_utf8(provider, record.source);
    if (const wchar_t* name6 = values.text(SLOT_EVENT_SOURCE_NAME))
        record.event_source_name = wstring_to_utf8(name6);
    record.event_id = static_cast<std::uint16_t>(values.number(SLOT_EVENT_ID));
    record.severity = static_cast<std::uint8_t>(values.number(SLOT_LEVEL));
    record.keywords = values.number(SLOT_KEYWORDS) & AUDIT_KEYWORDS_MASK;
    record.timestamp = static_cast<std::uint32_t>(
        (values.number(SLOT_TIME_CREATED) - FILETIME_OF_1970) / FILETIME_TICKS_PER_SECOND);
    const bool expanded = expand_message6(provider != nullptr ? provider : L"", event.get(),
                                          cycle.message_buffer, message);

    const std::uint64_t real = values.number(SLOT_RECORD_ID);
    if (real != *expected) {
        qrn_log(LVL_DEBUG,
                "%s() Overwriting expected EventRecordID:%llu with the real EventRecordID:%llu in"
                " eventlog '%s'", __func__, wide64(*expected), wide64(real), name);
        *expected = real;
    }
    if (!expanded)
        message = fallback_message6(record.event_id, record.source);
    return next_outcome::read;
}

// Empties the record for the next event; the blocks of the last event's
// texts are kept, the message's handed over in `message`.
void recycle(event_record& record, std::string& message)
{
    if (record.message)
        message = std::move(*record.message);
    message.clear();
    std::string source = std::move(record.source);
    source.clear();
    record = event_record{};
    record.source = std::move(source);
}

}  // namespace

void reset_wevtapi_api()
{
    wevtapi_rows.reset();
}

const char* wevtapi_missing_function()
{
    return wevtapi_rows.missing();
}

int initialize_eventlog6(const char* name, std::uint64_t* lastlogsize, eventlog6_cycle& cycle)
{
    qrn_log(LVL_DEBUG, "In %s() source:'%s' lastlogsize:%llu", __func__, name ? name : "",
            wide64(*lastlogsize));
    int rc = FAIL;
    if (name == nullptr || *name == '\0') {
        qrn_log(LVL_WARNING, "cannot open eventlog with empty name.");
    } else {
        const std::wstring wide_name = utf8_to_wstring(name);
        if (qrn_open_eventlog6(wide_name.c_str(), lastlogsize, cycle) != SUCCEED)
            qrn_log(LVL_ERROR, "cannot open eventlog '%s'", name);
        else if (qrn_get_handle_eventlog6(*lastlogsize, wide_name.c_str(), cycle.query.put()) != SUCCEED)
            qrn_log(LVL_ERROR, "cannot get eventlog handle '%s'", name);
        else
            rc = SUCCEED;
    }
    qrn_log(LVL_DEBUG, "End of %s():%s", __func__, result_code_name(rc));
    return rc;
}

int process_eventlog6(const char* name, std::uint64_t* lastlogsize, eventlog6_cycle& cycle,
                      event_record& record, unsigned char skip_old)
{
    std::string message;
    recycle(record, message);
    qrn_log(LVL_DEBUG, "In %s() source: '%s' previous lastlogsize: %llu, FirstID: %llu, LastID: %llu",
            __func__, name, wide64(*lastlogsize), wide64(cycle.first_id), wide64(cycle.last_id));

    if (skip_old == 1) {
        *lastlogsize = cycle.last_id - 1;
        qrn_log(LVL_DEBUG, "skipping existing data: lastlogsize:%llu", wide64(*lastlogsize));
        return SUCCEED;
    }

    std::uint64_t expected = cycle.first_id <= *lastlogsize && *lastlogsize < cycle.last_id
                                 ? *lastlogsize + 1
                                 : cycle.first_id;
    if (expected == cycle.last_id)
        return SUCCEED;
    for (; expected < cycle.last_id; ++expected) {
        switch (qrn_get_eventlog_message6(cycle, &expected, name, record, message)) {
        case next_outcome::read:
            record.message = std::move(message);
            *lastlogsize = expected;
            return SUCCEED;
        case next_outcome::exhausted:
            // Nothing more before the end: the position stays at the last
            // event read, to go on from there in the next cycle.
            return SUCCEED;
        case next_outcome::failed:
            recycle(record, message);
            break;
        }
    }
    return FAIL;
}

int finalize_eventlog6(eventlog6_cycle& cycle)
{
    cycle.render_context.reset();
    cycle.query.reset();
    cycle.render_buffer = {};
    cycle.message_buffer = {};
    return SUCCEED;
}
