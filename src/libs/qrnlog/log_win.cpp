/*
 * Gives the log its Windows side: local time, file calls that take UTF-8 paths, the event log and
 * error texts. Paths and messages are converted to UTF-16 just before each system call. The event
 * functions share one source handle, which eventlog_open sets, eventlog_write reports through and
 * eventlog_close releases, and they reach the system through the eventlog_api table. Both
 * error-text functions look a message up with format_system_message and lay it out with
 * compose_error_text.
 */
#include "qrnlog/eventlog_win.h"
#include "qrnlog/log.h"
#include "qrnlog/log_platform.h"
#include "qrnlog/system_message_win.h"

#include "qrncommon/handles_win.h"
#include "qrncommon/wide.h"
#include "threads/symbols.h"

#include <cstdio>
#include <memory>
#include <string>

eventlog_api_table eventlog_api;

namespace {
// Each row ties a slot of eventlog_api to the real function; the code below calls through the
// slots, never the functions directly.
api_rows eventlog_rows{
    "ADVAPI32.DLL", api_source::loaded,
    {api_entry("RegisterEventSourceW", eventlog_api.RegisterEventSourceW, &::RegisterEventSourceW),
     api_entry("ReportEventW", eventlog_api.ReportEventW, &::ReportEventW),
     api_entry("DeregisterEventSource", eventlog_api.DeregisterEventSource,
               &::DeregisterEventSource)}};
}  // namespace

void reset_eventlog_api()
{
    eventlog_rows.reset();
}

namespace {

// Closed through the table, so that a test's fake sees the close.
struct event_source_traits {
    using type = HANDLE;
    // RegisterEventSourceW reports failure as null, so null is the value that means there is
    // nothing to close.
    static HANDLE invalid() { return nullptr; }
    static void close(HANDLE source) { eventlog_api.DeregisterEventSource(source); }
};

unique_any<event_source_traits> event_source;
constexpr DWORD AGENT_EVENT_ID = 1;  // "%1 %2\r\n" in the program's message table

// The texts are handed out as pointers into a buffer. Each thread has its
// own: several threads report errors at once.
constexpr std::size_t ERROR_TEXT_SIZE = 1024;

}  // namespace

bool format_system_message(unsigned long code, HMODULE module, std::string& text)
{
    unique_local_ptr<wchar_t> message;
    const DWORD flags = module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
    // argument, which is why a pointer to a pointer is cast to LPWSTR. IGNORE_INSERTS is needed
    // because no arguments are passed for placeholders such as %1.
    const DWORD length = FormatMessageW(
        flags | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, module, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(message.put()), 0,
        nullptr);
    if (length == 0 || !message)
        return false;
    text = wstring_to_utf8(std::wstring_view(message.get(), length));
    // System messages usually end in a line break: "Access is denied.\r\n" becomes "Access is
    // denied.".
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return true;
}

void log_local_time(log_time* now)
{
    SYSTEMTIME local;
    GetLocalTime(&local);
    *now = {local.wYear,   local.wMonth,  local.wDay,
            local.wHour,   local.wMinute, local.wSecond,
            static_cast<long>(local.wMilliseconds)};
}

// The narrow C calls would read the path in the process's code page rather than as UTF-8, so the
// wide ones are used here and in the calls below.
std::FILE* log_file_open(const char* path, const char* mode)
{
    return _wfopen(utf8_to_wstring(path).c_str(), utf8_to_wstring(mode).c_str());
}

bool log_file_size(const char* path, std::uint64_t* size)
{
    struct _stat64 status;
    if (utf8_stat(path, &status) != 0)
        return false;
    *size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

bool log_stream_position(std::FILE* stream, std::uint64_t* position)
{
    // long has 32 bits on Windows, so plain ftell could not report positions past 2 GB.
    const __int64 at = _ftelli64(stream);
    if (at < 0)
        return false;
    *position = static_cast<std::uint64_t>(at);
    return true;
}

int log_file_remove(const char* path)
{
    return _wremove(utf8_to_wstring(path).c_str());
}

// _wrename fails when the target exists, so a caller that wants to replace a file must remove it
// first.
int log_file_rename(const char* from, const char* to)
{
    return _wrename(utf8_to_wstring(from).c_str(), utf8_to_wstring(to).c_str());
}

WORD event_type_for_level(int level)
{
    switch (level) {
    case LVL_CRITICAL:
    case LVL_ERROR:
        return EVENTLOG_ERROR_TYPE;
    case LVL_WARNING:
        return EVENTLOG_WARNING_TYPE;
    // Debug and information messages both land here, as does any other level.
    default:
        return EVENTLOG_INFORMATION_TYPE;
    }
}

void eventlog_open(const char* source)
{
    event_source.reset(eventlog_api.RegisterEventSourceW(nullptr, utf8_to_wstring(source).c_str()));
}

void eventlog_close()
{
    event_source.reset();
}

void eventlog_write(int level, long thread_id, const char* message)
{
    char thread_text[20];
    std::snprintf(thread_text, sizeof(thread_text), "[%li]: ", thread_id);
    const std::wstring wide_thread = utf8_to_wstring(thread_text);
    const std::wstring wide_message = utf8_to_wstring(message);
    // The two strings fill %1 and %2 of the message. The array holds bare pointers, so the
    // converted texts are kept in named variables until the report is made.
    LPCWSTR strings[2] = {wide_thread.c_str(), wide_message.c_str()};
    eventlog_api.ReportEventW(event_source.get(), event_type_for_level(level), 0, AGENT_EVENT_ID,
                             nullptr, 2, 0, strings, nullptr);
}

const char* system_error_text(unsigned long code)
{
    thread_local char buffer[ERROR_TEXT_SIZE];
    std::string text;
    if (!format_system_message(code, nullptr, text)) {
        char missing[64];
        // Here the second number is the lookup's own error, not the caller's code: an unknown code
        // typically gives [0x0000013D], message not found.
        std::snprintf(missing, sizeof(missing), "unable to find message text [0x%08lX]",
                      GetLastError());
        text = missing;
    }
    compose_error_text(buffer, sizeof(buffer), code, text.c_str());
    return buffer;
}

const char* module_error_text(unsigned long code, const char* module)
{
    // This buffer is separate from the one in system_error_text, so the fallback below can call
    // that function without touching this one. It does overwrite a text the same thread got from
    // system_error_text earlier.
    thread_local char buffer[ERROR_TEXT_SIZE];
    HMODULE handle = GetModuleHandleW(utf8_to_wstring(module).c_str());
    std::string text;
    if (handle == nullptr || !format_system_message(code, handle, text)) {
        // The lookup's failure code is read before system_error_text runs.
        const DWORD failure = GetLastError();
        text = "unable to find message text: ";
        text += system_error_text(failure);
    }
    compose_error_text(buffer, sizeof(buffer), code, text.c_str());
    return buffer;
}
