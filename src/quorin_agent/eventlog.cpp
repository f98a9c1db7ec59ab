#include "eventlog.h"
#include "eventlog_record.h"

#include "qrncommon/common.h"
#include "qrncommon/handles_win.h"
#include "qrncommon/wide.h"
#include "qrnlog/log.h"
#include "threads/symbols.h"

#include <cstddef>
#include <vector>

classic_eventlog_api_table classic_eventlog_api;

namespace {

api_rows advapi32_rows{
    "ADVAPI32.DLL",
    api_source::loaded,
    {api_entry("OpenEventLogW", classic_eventlog_api.OpenEventLogW, &::OpenEventLogW),
     api_entry("GetNumberOfEventLogRecords", classic_eventlog_api.GetNumberOfEventLogRecords,
               &::GetNumberOfEventLogRecords),
     api_entry("GetOldestEventLogRecord", classic_eventlog_api.GetOldestEventLogRecord,
               &::GetOldestEventLogRecord),
     api_entry("ReadEventLogW", classic_eventlog_api.ReadEventLogW, &::ReadEventLogW),
     api_entry("CloseEventLog", classic_eventlog_api.CloseEventLog, &::CloseEventLog)}};
api_rows kernel32_rows{"KERNEL32.DLL", api_source::loaded,
                       {api_entry("GetVersionExW", classic_eventlog_api.GetVersionExW,
                                  &::GetVersionExW)}};

}  // namespace

void reset_classic_eventlog_api()
{
    for (api_rows* rows : {&advapi32_rows, &kernel32_rows})
        rows->reset();
}

namespace {

constexpr DWORD INITIAL_RECORD_BUFFER = 512;
constexpr DWORD SEEK_FORWARDS = EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ;
// Allocate, from a module, with an argument array, hard line breaks only.
constexpr DWORD EVENT_MESSAGE_FLAGS = 0x29FF;
constexpr DWORD USER_DEFAULT_LANGUAGE = 0x0400;
constexpr const wchar_t* EVENTLOG_KEY = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\";
constexpr std::size_t REGISTRY_PATH_CHARS = 260;

unsigned long long wide64(std::uint64_t v)
{
    return static_cast<unsigned long long>(v);
}

// The registry path of a log, or of a source within it; empty when it does
// not fit the 260-character buffer the system's own tools use.
std::wstring eventlog_key(const wchar_t* log, const wchar_t* source)
{
    std::wstring path = EVENTLOG_KEY;
    path += log;
    if (source != nullptr) {
        path += L'\\';
        path += source;
    }
    return path.size() < REGISTRY_PATH_CHARS ? path : std::wstring();
}

// A string value of an open key, or nothing.
std::optional<std::wstring> registry_text(HKEY key, const wchar_t* value)
{
    DWORD size = 0;
    if (RegQueryValueExW(key, value, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, value, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()),
                         &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buffer.data());
}

struct message_file_paths {
    std::optional<std::wstring> event_message_file;
    std::optional<std::wstring> parameter_message_file;
};

message_file_paths read_message_file_paths(const wchar_t* log, const wchar_t* source)
{
    message_file_paths paths;
    const std::wstring path = eventlog_key(log, source);
    unique_hkey key;
    if (path.empty() ||
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return paths;
    paths.event_message_file = registry_text(key.get(), L"EventMessageFile");
    paths.parameter_message_file = registry_text(key.get(), L"ParameterMessageFile");
    return paths;
}

// The module at path (environment variables expanded) as a data file.
unique_module load_message_module(const std::wstring& path)
{
    const DWORD needed = ExpandEnvironmentStringsW(path.c_str(), nullptr, 0);
    if (needed == 0)
        return unique_module();
    std::vector<wchar_t> expanded(needed + 1, L'\0');
    if (ExpandEnvironmentStringsW(path.c_str(), expanded.data(), needed) == 0)
        return unique_module();
    return unique_module(LoadLibraryExW(expanded.data(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
}

// Message text without the trailing line ends and blanks the formatter keeps.
std::string trimmed_message(const wchar_t* text)
{
    std::string message = wstring_to_utf8(text);
    message.erase(message.find_last_not_of("\r\n ") + 1);
    return message;
}

std::optional<std::string> format_from_module(HMODULE module, DWORD id, DWORD flags,
                                              const DWORD_PTR* arguments)
{
    wchar_t* raw = nullptr;
    const DWORD length =
        FormatMessageW(flags, module, id, USER_DEFAULT_LANGUAGE, reinterpret_cast<LPWSTR>(&raw), 0,
                       reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(arguments)));
    unique_local_ptr<wchar_t> text(raw);
    if (length == 0 || !text)
        return std::nullopt;
    return trimmed_message(text.get());
}

std::optional<std::string> format_event_message(const DWORD_PTR* arguments, DWORD id,
                                                HMODULE module)
{
    return format_from_module(module, id, EVENT_MESSAGE_FLAGS, arguments);
}

// The system's record layout is the one the portable parser reads.
#define QRN_SAME_FIELD(ours, theirs) \
    static_assert(offsetof(eventlog_record_header, ours) == offsetof(EVENTLOGRECORD, theirs) && \
                  sizeof(eventlog_record_header::ours) == sizeof(EVENTLOGRECORD::theirs))
QRN_SAME_FIELD(length, Length);
QRN_SAME_FIELD(reserved, Reserved);
QRN_SAME_FIELD(record_number, RecordNumber);
QRN_SAME_FIELD(time_generated, TimeGenerated);
QRN_SAME_FIELD(time_written, TimeWritten);
QRN_SAME_FIELD(event_id, EventID);
QRN_SAME_FIELD(event_type, EventType);
QRN_SAME_FIELD(num_strings, NumStrings);
QRN_SAME_FIELD(event_category, EventCategory);
QRN_SAME_FIELD(reserved_flags, ReservedFlags);
QRN_SAME_FIELD(closing_record_number, ClosingRecordNumber);
QRN_SAME_FIELD(string_offset, StringOffset);
QRN_SAME_FIELD(user_sid_length, UserSidLength);
QRN_SAME_FIELD(user_sid_offset, UserSidOffset);
QRN_SAME_FIELD(data_length, DataLength);
QRN_SAME_FIELD(data_offset, DataOffset);
#undef QRN_SAME_FIELD
static_assert(sizeof(EVENTLOGRECORD) == EVENTLOG_RECORD_HEADER_SIZE);
static_assert(sizeof(wchar_t) == sizeof(char16_t));

// The parser's UTF-16 texts as the system's wide ones.
const wchar_t* as_wide(const std::u16string& text)
{
    return reinterpret_cast<const wchar_t*>(text.c_str());
}
std::string utf16_to_utf8(const std::u16string& text)
{
    return wstring_to_utf8(std::wstring_view(as_wide(text), text.size()));
}

// Replaces every "%%N" in message by message N of the parameter module, where
// it has one; the search always moves forward.
void replace_parameter_messages(std::string& message, HMODULE parameter_module)
{
    // A parameter message is formatted without arguments: its own inserts
    // are left as they are rather than read from arguments that do not exist.
    constexpr DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                            FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
    std::size_t at = 0;
    while ((at = message.find("%%", at)) != std::string::npos) {
        std::size_t end = at + 2;
        DWORD id = 0;
        while (end < message.size() && message[end] >= '0' && message[end] <= '9') {
            id = id * 10 + static_cast<DWORD>(message[end] - '0');
            ++end;
        }
        std::optional<std::string> text = format_from_module(parameter_module, id, flags, nullptr);
        if (text) {
            message.replace(at, end - at, *text);
            end = at + text->size();
        }
        // From the last character of the replacement (or of the span).
        at = end > at ? end - 1 : at + 1;
    }
}

std::optional<std::string> expand_record_message(const wchar_t* log,
                                                 const eventlog_record_view& view)
{
    const message_file_paths paths = read_message_file_paths(log, as_wide(view.source));
    if (!paths.event_message_file)
        return std::nullopt;

    DWORD_PTR arguments[INSERT_STRING_LIMIT] = {};
    for (std::size_t i = 0; i < view.strings.size() && i < INSERT_STRING_LIMIT; ++i)
        arguments[i] = reinterpret_cast<DWORD_PTR>(as_wide(view.strings[i]));

    const std::wstring& list = *paths.event_message_file;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(L';', start);
        if (end == std::wstring::npos)
            end = list.size();
        unique_module module = load_message_module(list.substr(start, end - start));
        if (module) {
            std::optional<std::string> message =
                format_event_message(arguments, view.header.event_id, module.get());
            if (message) {
                if (paths.parameter_message_file) {
                    unique_module parameters = load_message_module(*paths.parameter_message_file);
                    if (parameters)
                        replace_parameter_messages(*message, parameters.get());
                }
                return message;
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::string fallback_message(std::uint32_t event_id, const std::string& source,
                             const std::vector<std::u16string>& strings)
{
    std::string text = "The description for Event ID:" + std::to_string(event_id) +
                       " in Source:'" + source +
                       "' cannot be found. The local computer may not have the necessary registry"
                       " information or message DLL files to display messages from a remote"
                       " computer.";
    if (!strings.empty()) {
        text += " The following information is part of the event: ";
        for (std::size_t i = 0; i < strings.size(); ++i) {
            if (i > 0)
                text += "; ";
            text += utf16_to_utf8(strings[i]);
        }
    }
    return text;
}

void release_event_log(HANDLE log)
{
    classic_eventlog_api.CloseEventLog(log);
}
using unique_event_log = unique_any<null_is_invalid<HANDLE, &release_event_log>>;

// Opens the registered log `name`; its number of records and oldest record
// number. SUCCEED or FAIL (the handle is then not set).
int qrn_open_eventlog(const wchar_t* name, unique_event_log& handle, std::uint64_t* count,
                      std::uint64_t* oldest)
{
    handle.reset();
    *count = 0;
    *oldest = 0;
    qrn_log(LVL_DEBUG, "In %s()", __func__);

    // Only a registered log is opened: for any other name the system would
    // hand back the Application log instead.
    const std::wstring path = eventlog_key(name, nullptr);
    unique_hkey key;
    const LSTATUS rc = path.empty() ? ERROR_FILENAME_EXCED_RANGE
                                    : RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ,
                                                    key.put());
    if (rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));  // for the caller's message
        return FAIL;
    }
    key.reset();

    unique_event_log log(classic_eventlog_api.OpenEventLogW(nullptr, name));
    if (!log)
        return FAIL;
    DWORD records = 0, first = 0;
    if (!classic_eventlog_api.GetNumberOfEventLogRecords(log.get(), &records) ||
        !classic_eventlog_api.GetOldestEventLogRecord(log.get(), &first))
        return FAIL;
    handle = std::move(log);
    *count = records;
    *oldest = first;
    return SUCCEED;
}

// Reads record `number` of the open log and expands its message. FAIL when
// the record cannot be read.
int qrn_get_eventlog_message(std::uint32_t number, HANDLE handle, const wchar_t* name,
                             event_record& record)
{
    qrn_log(LVL_DEBUG, "In %s() lastlogsize:%lu", __func__, static_cast<unsigned long>(number));
    record = event_record{};

    std::vector<BYTE> buffer(INITIAL_RECORD_BUFFER);
    DWORD bytes_read = 0, needed = 0;
    while (!classic_eventlog_api.ReadEventLogW(handle, SEEK_FORWARDS, number, buffer.data(),
                                               static_cast<DWORD>(buffer.size()), &bytes_read,
                                               &needed)) {
        const DWORD error = GetLastError();
        // A size that does not grow the buffer would ask again forever.
        if (error != ERROR_INSUFFICIENT_BUFFER || needed <= buffer.size()) {
            qrn_log(LVL_DEBUG, "%s(): %s", __func__, system_error_text(error));
            return FAIL;
        }
        buffer.resize(needed);
    }

    std::optional<eventlog_record_view> view = view_record(buffer.data(), buffer.size(), bytes_read);
    if (!view) {
        qrn_log(LVL_DEBUG, "%s(): record %lu is corrupt", __func__,
                static_cast<unsigned long>(number));
        return FAIL;
    }
    record.severity = view->header.event_type;
    record.timestamp = view->header.time_generated;
    record.event_id = view->header.event_id & 0xFFFF;
    record.source = utf16_to_utf8(view->source);
    record.message = expand_record_message(name, *view);
    if (!record.message)
        record.message = fallback_message(record.event_id, record.source, view->strings);
    return SUCCEED;
}

}  // namespace

int process_eventlog(const char* name, std::uint64_t* lastlogsize, event_record& record,
                     unsigned char skip_old)
{
    qrn_log(LVL_DEBUG, "In %s() source:'%s' lastlogsize:%llu", __func__, name ? name : "",
            wide64(*lastlogsize));
    record = event_record{};
    if (name == nullptr || *name == '\0') {
        qrn_log(LVL_WARNING, "cannot open eventlog with empty name");
        return FAIL;
    }

    const std::wstring wide_name = utf8_to_wstring(name);
    unique_event_log log;
    std::uint64_t count = 0, oldest = 0;
    if (qrn_open_eventlog(wide_name.c_str(), log, &count, &oldest) != SUCCEED) {
        qrn_log(LVL_ERROR, "cannot open eventlog '%s': %s", name, system_error_text(GetLastError()));
        return FAIL;
    }

    const std::uint64_t last = oldest + count;  // one past the newest record
    if (skip_old == 1) {
        *lastlogsize = last > 0 ? last - 1 : 0;
        qrn_log(LVL_DEBUG, "skipping existing data: lastlogsize:%llu", wide64(*lastlogsize));
    }

    std::uint64_t number;
    if (*lastlogsize > last) {
        *lastlogsize = oldest;  // cleared or replaced
        number = oldest;
    } else if (*lastlogsize >= oldest) {
        number = *lastlogsize + 1;
    } else {
        number = oldest;  // the remembered records were overwritten
    }

    for (; number < last; ++number) {
        if (qrn_get_eventlog_message(static_cast<std::uint32_t>(number), log.get(),
                                     wide_name.c_str(), record) == SUCCEED) {
            *lastlogsize = number;
            break;
        }
    }
    return SUCCEED;
}

unsigned long os_major_version()
{
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!classic_eventlog_api.GetVersionExW(&info))
        return 0;
    return info.dwMajorVersion;
}
