#include "qrnlog/eventlog_win.h"
#include "qrnlog/log.h"
#include "qrnlog/log_platform.h"

#include "qrncommon/wide.h"

#include <cstdio>
#include <memory>
#include <string>

eventlog_api_table eventlog_api = {RegisterEventSourceW, ReportEventW, DeregisterEventSource};

void reset_eventlog_api()
{
    eventlog_api = {RegisterEventSourceW, ReportEventW, DeregisterEventSource};
}

namespace {

HANDLE event_source = nullptr;
constexpr DWORD AGENT_EVENT_ID = 1;  // "%1 %2\r\n" in the program's message table

struct local_free {
    void operator()(wchar_t* text) const { LocalFree(text); }
};
using local_text = std::unique_ptr<wchar_t, local_free>;

// FormatMessageW from the system or a module; none with GetLastError set.
local_text format_message(DWORD flags, HMODULE module, DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        flags | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, module, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&text), 0,
        nullptr);
    if (length == 0) {
        const DWORD error = GetLastError();
        LocalFree(text);
        SetLastError(error);
        return nullptr;
    }
    return local_text(text);
}

}  // namespace

void log_local_time(log_time* now)
{
    SYSTEMTIME local;
    GetLocalTime(&local);
    *now = {local.wYear,   local.wMonth,  local.wDay,
            local.wHour,   local.wMinute, local.wSecond,
            static_cast<long>(local.wMilliseconds)};
}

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

int log_file_remove(const char* path)
{
    return _wremove(utf8_to_wstring(path).c_str());
}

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
    default:
        return EVENTLOG_INFORMATION_TYPE;
    }
}

void eventlog_open(const char* source)
{
    event_source = eventlog_api.RegisterEventSourceW(nullptr, utf8_to_wstring(source).c_str());
}

void eventlog_close()
{
    if (event_source != nullptr)
        eventlog_api.DeregisterEventSource(event_source);
    event_source = nullptr;
}

void eventlog_write(int level, long thread_id, const char* message)
{
    char thread_text[20];
    std::snprintf(thread_text, sizeof(thread_text), "[%li]: ", thread_id);
    const std::wstring wide_thread = utf8_to_wstring(thread_text);
    const std::wstring wide_message = utf8_to_wstring(message);
    LPCWSTR strings[2] = {wide_thread.c_str(), wide_message.c_str()};
    eventlog_api.ReportEventW(event_source, event_type_for_level(level), 0, AGENT_EVENT_ID,
                             nullptr, 2, 0, strings, nullptr);
}

const char* system_error_text(unsigned long code)
{
    static char buffer[1024];
    local_text text = format_message(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code);
    if (text == nullptr) {
        char missing[64];
        std::snprintf(missing, sizeof(missing), "unable to find message text [0x%08lX]",
                      GetLastError());
        compose_error_text(buffer, sizeof(buffer), code, missing);
        return buffer;
    }
    compose_error_text(buffer, sizeof(buffer), code, wstring_to_utf8(text.get()).c_str());
    return buffer;
}

const char* module_error_text(unsigned long code, const char* module)
{
    static char buffer[1024];
    HMODULE handle = GetModuleHandleW(utf8_to_wstring(module).c_str());
    local_text text =
        handle != nullptr ? format_message(FORMAT_MESSAGE_FROM_HMODULE, handle, code) : nullptr;
    if (text == nullptr) {
        std::string missing = "unable to find message text: ";
        missing += system_error_text(GetLastError());
        compose_error_text(buffer, sizeof(buffer), code, missing.c_str());
        return buffer;
    }
    compose_error_text(buffer, sizeof(buffer), code, wstring_to_utf8(text.get()).c_str());
    return buffer;
}
