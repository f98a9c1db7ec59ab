/*
 * Answers event log calls from a parsed text file instead of the system's own channels. Functions
 * that open something check their arguments, take the current scenario where they need one, build
 * an object and give its address out as a handle. Later calls turn the handle back into the object
 * through lookup, which accepts only a live object of the expected kind. A reader queries a
 * channel, fetches event handles in batches, renders and formats them, and closes each handle. The
 * shared state is the cached scenario and the set of live objects, each under its own mutex, and
 * an atomic count of open objects.
 */
#include "wevtapi_standin.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Documented status codes of the channel interface.
constexpr DWORD EVT_INVALID_QUERY = 15001;
constexpr DWORD EVT_PUBLISHER_METADATA_NOT_FOUND = 15002;
constexpr DWORD EVT_INVALID_EVENT_DATA = 15005;
constexpr DWORD EVT_CHANNEL_NOT_FOUND = 15007;

// The Unix epoch in FILETIME ticks of 100 nanoseconds; parse_event adds the event's own time to
// it.
constexpr std::uint64_t FILETIME_OF_1970 = 116444736000000000ULL;

// One event line in parsed form. It is shared as pointer to const, so result sets and event
// handles can hold the same event without copying it, and it outlives a later reload of the file.
struct fake_event {
    // Kept in lower case, so that channels can be matched with a plain comparison.
    std::wstring channel;
    std::uint64_t record_id = 0;
    std::uint16_t event_id = 0;
    std::uint8_t level = 0;
    std::uint64_t keywords = 0;
    bool keywords_as_uint64 = false;
    std::uint64_t filetime = 0;
    // Keeps the spelling of the file, because it is rendered back to the caller.
    std::wstring provider;
    // Empty optional means the line had no source option, and the value then renders as null, not
    // as an empty string.
    std::optional<std::wstring> source_name;
    bool render_fails = false;
    // ERROR_SUCCESS means formatting succeeds; another value is returned after the text has been
    // written.
    DWORD format_error = ERROR_SUCCESS;
    std::wstring message;
};
using event_ptr = std::shared_ptr<const fake_event>;

struct scenario {
    std::set<std::wstring> channels;  // lower case
    // Lower case too; the publisher name is lowered before it is looked up here.
    std::set<std::wstring> missing_publishers;
    std::vector<event_ptr> events;  // file order
};

std::wstring lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// Converts UTF-8 in two calls: the first, with no buffer, returns the length, the second fills it.
// The source length is passed explicitly, so no terminator is counted in the result.
std::wstring widen(const std::string& text)
{
    // MultiByteToWideChar treats a source length of zero as an error, so empty text is answered
    // beforehand.
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Returns nothing when one of the required fields is missing or a decimal field does not parse;
// parse_scenario then skips the line.
std::optional<fake_event> parse_event(const std::string& line)
{
    // The first bar with a space on both sides ends the fields, so later bars belong to the
    // message. Without a bar, substr takes the whole line and the message stays empty.
    const std::size_t bar = line.find(" | ");
    std::istringstream fields(line.substr(0, bar));
    std::string word, channel, provider, keywords;
    unsigned long long record_id = 0, unix_time = 0;
    unsigned event_id = 0, level = 0;
    // Fields are split at white space, so channel and provider names cannot contain spaces.
    if (!(fields >> word >> channel >> record_id >> event_id >> level >> keywords >> unix_time >>
          provider))
        return std::nullopt;
    fake_event e;
    e.channel = lower(widen(channel));
    e.record_id = record_id;
    e.event_id = static_cast<std::uint16_t>(event_id);
    e.level = static_cast<std::uint8_t>(level);
    // Base 16 accepts the digits with or without a 0x prefix: 80 and 0x80 both give 128.
    e.keywords = std::strtoull(keywords.c_str(), nullptr, 16);
    // One second is 10,000,000 ticks, so a time of 2 adds 20,000,000 to the epoch value.
    e.filetime = FILETIME_OF_1970 + unix_time * 10000000ULL;
    e.provider = widen(provider);
    // Options may come in any order, and a word that matches none of them is ignored.
    for (std::string option; fields >> option;) {
        if (option.rfind("source=", 0) == 0)
            e.source_name = widen(option.substr(7));
        else if (option == "keywords=uint64")
            e.keywords_as_uint64 = true;
        else if (option == "render=fail")
            e.render_fails = true;
        else if (option.rfind("format=", 0) == 0)
            e.format_error = std::strtoul(option.c_str() + 7, nullptr, 10);
    }
    // Skips the three characters of the separator itself.
    if (bar != std::string::npos)
        e.message = widen(unescape(line.substr(bar + 3)));
    return e;
}

// Applies the lines from top to bottom, so their order matters: clear removes the events listed
// above it and leaves those below. Lines whose first word is not a known one, comments among them,
// have no effect.
scenario parse_scenario(std::istream& in)
{
    scenario s;
    for (std::string line; std::getline(in, line);) {
        // The file is opened in binary mode, so the carriage return of a CRLF line is still there
        // and would end up in the message.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream words(line);
        std::string word, name;
        words >> word >> name;
        if (word == "channel") {
            s.channels.insert(lower(widen(name)));
        } else if (word == "clear") {
            const std::wstring channel = lower(widen(name));
            // Only the events go; the channel name stays in the set, so the channel can still be
            // opened and is empty.
            std::erase_if(s.events, [&](const event_ptr& e) { return e->channel == channel; });
        } else if (word == "nopublisher") {
            s.missing_publishers.insert(lower(widen(name)));
        } else if (word == "event") {
            if (std::optional<fake_event> e = parse_event(line)) {
                // An event brings its channel into being, so no separate channel line is needed
                // for it.
                s.channels.insert(e->channel);
                s.events.push_back(std::make_shared<const fake_event>(std::move(*e)));
            }
        }
    }
    return s;
}

// The scenario file, parsed again only when its size or time changes.
class scenario_source {
public:
    // Returns a snapshot that later reloads do not alter: a reload puts a new object in cached_,
    // and callers holding the old pointer keep the old data. The lock covers both the check and
    // the parsing, so concurrent callers do not parse the same change twice.
    std::shared_ptr<const scenario> current()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const char* path = std::getenv("QRN_WEVTAPI_EVENTS");
        struct _stat64 status {};
        if (path == nullptr || _stat64(path, &status) != 0) {
            // With no variable set or no readable file status there are no channels, so opening or
            // querying one reports that it was not found.
            cached_ = std::make_shared<const scenario>();
            return cached_;
        }
        if (!cached_ || path != path_ || status.st_size != size_ || status.st_mtime != mtime_) {
            std::ifstream in(path, std::ios::binary);
            cached_ = std::make_shared<const scenario>(parse_scenario(in));
            path_ = path;
            size_ = status.st_size;
            mtime_ = status.st_mtime;
        }
        return cached_;
    }

private:
    std::mutex mutex_;
    std::shared_ptr<const scenario> cached_;
    std::string path_;
    long long size_ = -1;
    long long mtime_ = -1;
};

// The instance is built on the first call, and its cache is shared by the functions that consult
// the scenario.
scenario_source& source()
{
    static scenario_source instance;
    return instance;
}

// Changed by the constructor and destructor of object, so it follows object lifetimes without
// taking objects_mutex.
std::atomic<long> open_handles{0};

// Every handle is one of these; the tag tells the kinds apart, so a handle
// of the wrong kind is refused as the real interface refuses it.
enum class kind : std::uint32_t { log = 0x4c4f4731, context, results, event, publisher };

// Common base of what handles point to. The destructor must stay virtual, because standin_EvtClose
// deletes through this type and derived objects own strings and vectors.
struct object {
    explicit object(kind k) : tag(k) { ++open_handles; }
    virtual ~object() { --open_handles; }
    kind tag;
};

// Holds figures taken when the log was opened; events added to the file later do not change them
// for this handle.
struct log_object : object {
    log_object() : object(kind::log) {}
    std::uint64_t records = 0;
    std::uint64_t oldest = 0;
};

struct context_object : object {
    context_object() : object(kind::context) {}
    std::vector<std::wstring> paths;
};

// The events that matched when the query ran, with next as the index of the first one not yet
// handed out. It moves only forward.
struct results_object : object {
    results_object() : object(kind::results) {}
    std::vector<event_ptr> events;
    std::size_t next = 0;
};

// Owns a share of the event, so the handle stays usable after the result set it came from is
// closed.
struct event_object : object {
    explicit event_object(event_ptr e) : object(kind::event), event(std::move(e)) {}
    event_ptr event;
};

struct publisher_object : object {
    publisher_object() : object(kind::publisher) {}
};

// Addresses of the objects given out and not yet closed. Access it only with objects_mutex held.
std::set<object*>& live_objects()
{
    static std::set<object*> objects;
    return objects;
}
std::mutex objects_mutex;

// Takes ownership of a new object until standin_EvtClose deletes it. The parameter is a pointer to
// the base, so the handle value is the same base address that lookup and close search for.
EVT_HANDLE hand_out(object* o)
{
    std::lock_guard<std::mutex> lock(objects_mutex);
    live_objects().insert(o);
    return reinterpret_cast<EVT_HANDLE>(o);
}

// Returns null for a null, unknown or closed handle and for one of another kind. The caller
// chooses T and must pass the kind that belongs to it, since the cast relies on the tag alone.
template <typename T>
T* lookup(EVT_HANDLE handle, kind k)
{
    std::lock_guard<std::mutex> lock(objects_mutex);
    auto* o = reinterpret_cast<object*>(handle);
    // The set is searched before the tag is read, so an address that is not in it is compared but
    // not dereferenced.
    if (handle == nullptr || live_objects().count(o) == 0 || o->tag != k)
        return nullptr;
    return static_cast<T*>(o);
}

// Sets the error and gives the return value in one expression, so a failing call can end in a
// single return; null_with does the same for functions that return handles.
BOOL fail_with(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

EVT_HANDLE null_with(DWORD error)
{
    SetLastError(error);
    return nullptr;
}

// Expects the name in lower case and keeps file order, which need not be the order of record ids.
std::vector<event_ptr> channel_events(const scenario& s, const std::wstring& channel)
{
    std::vector<event_ptr> events;
    for (const event_ptr& e : s.events) {
        if (e->channel == channel)
            events.push_back(e);
    }
    return events;
}

// The queries the interface is asked here: all events ("*" or none), or
// a comparison of the record id, as in Event/System[EventRecordID>N].
struct record_filter {
    enum op_kind { all, greater, greater_equal, less, less_equal, equal } op = all;
    std::uint64_t value = 0;

    bool passes(std::uint64_t id) const
    {
        switch (op) {
        case greater: return id > value;
        case greater_equal: return id >= value;
        case less: return id < value;
        case less_equal: return id <= value;
        case equal: return id == value;
        default: return true;
        }
    }
};

// Returns nothing for a query it cannot read, which differs from a filter that passes all events.
// For Event/System[EventRecordID>100] the text after the field name is ">100]", which gives
// greater with the value 100, and number parsing stops at the bracket.
std::optional<record_filter> parse_query(LPCWSTR query)
{
    record_filter filter;
    if (query == nullptr || std::wcscmp(query, L"*") == 0 || *query == L'\0')
        return filter;
    const std::wstring text(query);
    const std::wstring field = L"EventRecordID";
    std::size_t at = text.find(field);
    if (at == std::wstring::npos)
        return std::nullopt;
    at += field.size();
    const std::wstring rest = text.substr(at);
    // The two-character operators must come first. Otherwise ">=5" would match ">" and the number
    // would be sought in "=5", where there is none.
    static const struct {
        const wchar_t* text;
        record_filter::op_kind op;
    } operators[] = {{L">=", record_filter::greater_equal}, {L"<=", record_filter::less_equal},
                     {L">", record_filter::greater},        {L"<", record_filter::less},
                     {L"=", record_filter::equal}};
    for (const auto& o : operators) {
        const std::size_t length = std::wcslen(o.text);
        if (rest.compare(0, length, o.text) == 0) {
            wchar_t* end = nullptr;
            filter.value = std::wcstoull(rest.c_str() + length, &end, 10);
            // No digits were read after the operator, so the query is refused and not taken as a
            // comparison with zero.
            if (end == rest.c_str() + length)
                return std::nullopt;
            filter.op = o.op;
            return filter;
        }
    }
    return std::nullopt;
}

// Drops one leading slash, so /Event/System/Level and Event/System/Level name the same value.
std::wstring normal_path(const std::wstring& path)
{
    return path.empty() || path[0] != L'/' ? path : path.substr(1);
}

// One rendered value: its variant and, for a string, its text.
struct value_out {
    EVT_VARIANT variant{};
    std::wstring text;
    bool is_string = false;
};

// A path that is not known here, or a missing source name, leaves the variant as null. For strings
// only type and text are set; standin_EvtRender fills in the pointer once the place in the
// caller's buffer is known.
value_out render_value(const fake_event& e, const std::wstring& path)
{
    value_out v;
    v.variant.Type = EvtVarTypeNull;
    const std::wstring p = normal_path(path);
    auto string = [&](const std::wstring& text) {
        v.variant.Type = EvtVarTypeString;
        v.text = text;
        v.is_string = true;
    };
    if (p == L"Event/System/Provider/@Name") {
        string(e.provider);
    } else if (p == L"Event/System/Provider/@EventSourceName") {
        if (e.source_name)
            string(*e.source_name);
    } else if (p == L"Event/System/EventRecordID") {
        v.variant.Type = EvtVarTypeUInt64;
        v.variant.UInt64Val = e.record_id;
    } else if (p == L"Event/System/EventID") {
        v.variant.Type = EvtVarTypeUInt16;
        v.variant.UInt16Val = e.event_id;
    } else if (p == L"Event/System/Level") {
        v.variant.Type = EvtVarTypeByte;
        v.variant.ByteVal = e.level;
    } else if (p == L"Event/System/Keywords") {
        // Both types read the same 64-bit member, so only the type tag differs and callers can be
        // tested against either.
        v.variant.Type = e.keywords_as_uint64 ? EvtVarTypeUInt64 : EvtVarTypeHexInt64;
        v.variant.UInt64Val = e.keywords;
    } else if (p == L"Event/System/TimeCreated/@SystemTime") {
        v.variant.Type = EvtVarTypeFileTime;
        v.variant.FileTimeVal = e.filetime;
    }
    return v;
}

}  // namespace

EVT_HANDLE WINAPI standin_EvtOpenLog(EVT_HANDLE session, LPCWSTR path, DWORD flags)
{
    if (session != nullptr)
        return null_with(ERROR_INVALID_HANDLE);
    // Flags must equal this one value, whereas standin_EvtQuery tests a single bit because its
    // flags also carry the direction.
    if (path == nullptr || flags != EvtOpenChannelPath)
        return null_with(ERROR_INVALID_PARAMETER);
    const std::shared_ptr<const scenario> s = source().current();
    const std::wstring channel = lower(path);
    if (s->channels.count(channel) == 0)
        return null_with(EVT_CHANNEL_NOT_FOUND);
    auto* log = new log_object;
    const std::vector<event_ptr> events = channel_events(*s, channel);
    log->records = events.size();
    // Takes the smallest id, as the file may list them in another order: ids 12, 7 and 9 give
    // three records and 7 as the oldest. Zero stands for not set yet, and remains for an empty
    // channel.
    for (const event_ptr& e : events)
        log->oldest = log->oldest == 0 ? e->record_id : std::min(log->oldest, e->record_id);
    return hand_out(log);
}

BOOL WINAPI standin_EvtGetLogInfo(EVT_HANDLE log_handle, EVT_LOG_PROPERTY_ID property, DWORD size,
                                  PEVT_VARIANT value, PDWORD used)
{
    auto* log = lookup<log_object>(log_handle, kind::log);
    if (log == nullptr)
        return fail_with(ERROR_INVALID_HANDLE);
    if (used == nullptr)
        return fail_with(ERROR_INVALID_PARAMETER);
    if (property != EvtLogNumberOfLogRecords && property != EvtLogOldestRecordNumber)
        return fail_with(ERROR_NOT_SUPPORTED);
    *used = sizeof(EVT_VARIANT);
    // The required size has been stored by now, so a caller may pass no buffer first and allocate
    // from the answer.
    if (value == nullptr || size < sizeof(EVT_VARIANT))
        return fail_with(ERROR_INSUFFICIENT_BUFFER);
    *value = EVT_VARIANT{};
    value->Type = EvtVarTypeUInt64;
    value->UInt64Val = property == EvtLogNumberOfLogRecords ? log->records : log->oldest;
    return TRUE;
}

EVT_HANDLE WINAPI standin_EvtCreateRenderContext(DWORD count, LPCWSTR* paths, DWORD flags)
{
    if (flags != EvtRenderContextValues || count == 0 || paths == nullptr)
        return null_with(ERROR_INVALID_PARAMETER);
    auto* context = new context_object;
    // A null entry becomes an empty path, which renders as null, so values keep the positions of
    // the requested paths.
    for (DWORD i = 0; i < count; ++i)
        context->paths.emplace_back(paths[i] ? paths[i] : L"");
    return hand_out(context);
}

EVT_HANDLE WINAPI standin_EvtQuery(EVT_HANDLE session, LPCWSTR path, LPCWSTR query, DWORD flags)
{
    if (session != nullptr)
        return null_with(ERROR_INVALID_HANDLE);
    if (path == nullptr || (flags & EvtQueryChannelPath) == 0)
        return null_with(ERROR_INVALID_PARAMETER);
    // The query is checked before the channel, so a bad query on an unknown channel reports the
    // query error.
    const std::optional<record_filter> filter = parse_query(query);
    if (!filter)
        return null_with(EVT_INVALID_QUERY);
    const std::shared_ptr<const scenario> s = source().current();
    const std::wstring channel = lower(path);
    if (s->channels.count(channel) == 0)
        return null_with(EVT_CHANNEL_NOT_FOUND);
    auto* results = new results_object;
    for (const event_ptr& e : channel_events(*s, channel)) {
        if (filter->passes(e->record_id))
            results->events.push_back(e);
    }
    // Reverses file order and does not sort; newest first therefore requires the file to list
    // events from oldest to newest.
    if (flags & EvtQueryReverseDirection)
        std::reverse(results->events.begin(), results->events.end());
    return hand_out(results);
}

// Hands out up to size new handles, and the caller must close each of them. With five events and a
// size of two, successive calls return 2, 2 and 1, and the fourth fails with ERROR_NO_MORE_ITEMS.
// The timeout is not used, as results are already in memory.
BOOL WINAPI standin_EvtNext(EVT_HANDLE results_handle, DWORD size, EVT_HANDLE* events,
                            DWORD timeout, DWORD flags, PDWORD returned)
{
    auto* results = lookup<results_object>(results_handle, kind::results);
    if (results == nullptr)
        return fail_with(ERROR_INVALID_HANDLE);
    if (events == nullptr || returned == nullptr || size == 0 || flags != 0)
        return fail_with(ERROR_INVALID_PARAMETER);
    *returned = 0;
    while (*returned < size && results->next < results->events.size())
        events[(*returned)++] = hand_out(new event_object(results->events[results->next++]));
    return *returned > 0 ? TRUE : fail_with(ERROR_NO_MORE_ITEMS);
}

// Writes an array of variants, one for each path of the context and in the same order, followed by
// the texts of the string values. Sizes are in bytes.
BOOL WINAPI standin_EvtRender(EVT_HANDLE context_handle, EVT_HANDLE fragment, DWORD flags,
                              DWORD size, PVOID buffer, PDWORD used, PDWORD property_count)
{
    if (flags != EvtRenderEventValues)
        return fail_with(ERROR_INVALID_PARAMETER);
    auto* context = lookup<context_object>(context_handle, kind::context);
    auto* event = lookup<event_object>(fragment, kind::event);
    if (context == nullptr || event == nullptr)
        return fail_with(ERROR_INVALID_HANDLE);
    if (used == nullptr || property_count == nullptr)
        return fail_with(ERROR_INVALID_PARAMETER);
    if (event->event->render_fails)
        return fail_with(EVT_INVALID_EVENT_DATA);

    std::vector<value_out> values;
    // Two paths of which one yields "abc" need two 16-byte variants and four 2-byte characters
    // with the terminator, 40 bytes in all. This is worked out before the buffer is touched, so a
    // short buffer is left unchanged.
    std::size_t needed = context->paths.size() * sizeof(EVT_VARIANT);
    for (const std::wstring& path : context->paths) {
        values.push_back(render_value(*event->event, path));
        if (values.back().is_string)
            needed += (values.back().text.size() + 1) * sizeof(wchar_t);
    }
    *used = static_cast<DWORD>(needed);
    *property_count = static_cast<DWORD>(values.size());
    if (buffer == nullptr || size < needed)
        return fail_with(ERROR_INSUFFICIENT_BUFFER);

    auto* variants = static_cast<EVT_VARIANT*>(buffer);
    // Strings start right behind the last variant. StringVal points into the caller's own buffer,
    // so it is valid only as long as that buffer and does not follow a copy of the bytes.
    auto* strings = reinterpret_cast<wchar_t*>(variants + values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        variants[i] = values[i].variant;
        variants[i].Count = 0;
        if (values[i].is_string) {
            std::wmemcpy(strings, values[i].text.c_str(), values[i].text.size() + 1);
            variants[i].StringVal = strings;
            strings += values[i].text.size() + 1;
        }
    }
    return TRUE;
}

EVT_HANDLE WINAPI standin_EvtOpenPublisherMetadata(EVT_HANDLE session, LPCWSTR publisher,
                                                   LPCWSTR log_file, LCID locale, DWORD flags)
{
    if (session != nullptr)
        return null_with(ERROR_INVALID_HANDLE);
    if (publisher == nullptr || flags != 0)
        return null_with(ERROR_INVALID_PARAMETER);
    const std::shared_ptr<const scenario> s = source().current();
    // An empty name is treated like a provider without metadata; other names succeed unless the
    // file lists them as missing.
    if (*publisher == L'\0' || s->missing_publishers.count(lower(publisher)) != 0)
        return null_with(EVT_PUBLISHER_METADATA_NOT_FOUND);
    return hand_out(new publisher_object);
}

// Returns the message stored with the event; the metadata handle only has to be a live publisher
// handle. Sizes count characters with the terminator, unlike the bytes of standin_EvtRender, so
// "abc" needs 4.
BOOL WINAPI standin_EvtFormatMessage(EVT_HANDLE metadata, EVT_HANDLE event_handle,
                                     DWORD message_id, DWORD value_count, PEVT_VARIANT values,
                                     DWORD flags, DWORD size, LPWSTR buffer, PDWORD used)
{
    if (flags != EvtFormatMessageEvent || used == nullptr)
        return fail_with(ERROR_INVALID_PARAMETER);
    auto* event = lookup<event_object>(event_handle, kind::event);
    if (lookup<publisher_object>(metadata, kind::publisher) == nullptr || event == nullptr)
        return fail_with(ERROR_INVALID_HANDLE);
    const std::wstring& text = event->event->message;
    *used = static_cast<DWORD>(text.size() + 1);
    if (buffer == nullptr || size < text.size() + 1)
        return fail_with(ERROR_INSUFFICIENT_BUFFER);
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    // Comes after the size check and the copy: a sizing call still reports
    // ERROR_INSUFFICIENT_BUFFER, and the configured error arrives with the text already in the
    // buffer.
    if (event->event->format_error != ERROR_SUCCESS)
        return fail_with(event->event->format_error);
    return TRUE;
}

BOOL WINAPI standin_EvtClose(EVT_HANDLE handle)
{
    std::lock_guard<std::mutex> lock(objects_mutex);
    auto* o = reinterpret_cast<object*>(handle);
    // Erasing from the set decides whether the handle is valid, so a second close of the same
    // handle fails here and does not reach the delete.
    if (handle == nullptr || live_objects().erase(o) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete o;
    return TRUE;
}

// Reads the atomic without objects_mutex, so it does not wait for a call that holds the lock.
long standin_open_handles()
{
    return open_handles.load();
}
