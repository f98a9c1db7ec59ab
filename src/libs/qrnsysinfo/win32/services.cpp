#include "qrnsysinfo/win32/services.h"

#include "qrncommon/common.h"
#include "qrncommon/handles_win.h"
#include "qrncommon/str.h"
#include "qrncommon/wide.h"
#include "qrnsysinfo/win32/win32_items.h"
#include "threads/symbols.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

scm_api_table scm_api;

namespace {
api_rows scm_rows{
    "ADVAPI32.DLL", api_source::loaded,
    {api_entry("EnumServicesStatusExW", scm_api.EnumServicesStatusExW, &::EnumServicesStatusExW),
     api_entry("QueryServiceConfigW", scm_api.QueryServiceConfigW, &::QueryServiceConfigW)}};
}  // namespace

void reset_scm_api()
{
    scm_rows.reset();
}

namespace {

// Lies outside the codes 0 to 7 that service_state_code returns, so a missing service cannot be
// mistaken for a state.
constexpr std::uint64_t NO_SUCH_SERVICE = 255;
constexpr DWORD KEY_NAME_SIZE = 2048;
// Matches no start type of the service manager, so it can stand for no filter.
constexpr DWORD ANY_START_TYPE = 0xFFFFFFFF;
// One bit for each of the seven service states, bits 0 to 6.
constexpr DWORD ALL_STATES = 0x7f;

unique_sc_handle open_manager()
{
    return unique_sc_handle(OpenSCManagerW(nullptr, nullptr, GENERIC_READ));
}

// The text is tried as the key name first. If that does not open, it is taken as a display name
// and translated to its key. The handle comes back empty when neither works.
unique_sc_handle open_by_either_name(SC_HANDLE manager, const char* name)
{
    const std::wstring wide = utf8_to_wstring(name);
    unique_sc_handle service(OpenServiceW(manager, wide.c_str(), SERVICE_QUERY_STATUS));
    if (service)
        return service;
    std::vector<wchar_t> key(KEY_NAME_SIZE, L'\0');
    DWORD size = KEY_NAME_SIZE;
    if (GetServiceKeyNameW(manager, wide.c_str(), key.data(), &size))
        service.reset(OpenServiceW(manager, key.data(), SERVICE_QUERY_STATUS));
    return service;
}

std::optional<DWORD> parse_start_type(const char* text)
{
    if (param_is_empty(text) || std::strcmp(text, "all") == 0)
        return ANY_START_TYPE;
    if (std::strcmp(text, "automatic") == 0)
        return SERVICE_AUTO_START;
    if (std::strcmp(text, "manual") == 0)
        return SERVICE_DEMAND_START;
    if (std::strcmp(text, "disabled") == 0)
        return SERVICE_DISABLED;
    return std::nullopt;
}

// Bit n stands for state n + 1, the layout state_passes tests: running is state 4, hence 0x08. The
// started mask 0x7e is every state except stopped. An unknown word gives no value, so the item
// fails.
std::optional<DWORD> parse_state_mask(const char* text)
{
    static const struct {
        const char* name;
        DWORD mask;
    } masks[] = {{"all", ALL_STATES},       {"stopped", 0x01},          {"started", 0x7e},
                 {"start_pending", 0x02},   {"stop_pending", 0x04},     {"running", 0x08},
                 {"continue_pending", 0x10}, {"pause_pending", 0x20},   {"paused", 0x40}};
    if (param_is_empty(text))
        return ALL_STATES;
    for (const auto& m : masks) {
        if (std::strcmp(m.name, text) == 0)
            return m.mask;
    }
    return std::nullopt;
}

bool start_type_passes(SC_HANDLE service, DWORD wanted)
{
    // Without a start type filter the configuration is not queried, so a service whose
    // configuration cannot be read still passes.
    if (wanted == ANY_START_TYPE)
        return true;
    DWORD needed = 0;
    // The size query must fail with ERROR_INSUFFICIENT_BUFFER to be of use. The strings of the
    // configuration are stored behind the structure, so the buffer has to be larger than the
    // structure itself.
    if (scm_api.QueryServiceConfigW(service, nullptr, 0, &needed) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
    std::vector<unsigned char> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!scm_api.QueryServiceConfigW(service, config, needed, &needed))
        return false;
    return config->dwStartType == wanted;
}

bool state_passes(SC_HANDLE service, DWORD mask)
{
    SERVICE_STATUS status;
    if (!QueryServiceStatus(service, &status))
        return false;
    // The range check keeps the shift below valid, since a state of 0 would wrap to a huge shift
    // count. Paused, state 7, tests 1 << 6 = 0x40.
    if (status.dwCurrentState < SERVICE_STOPPED || status.dwCurrentState > SERVICE_PAUSED)
        return false;
    return (mask & (1u << (status.dwCurrentState - 1))) != 0;
}

// exclude is borrowed from the request and must stay valid for the whole enumeration.
struct service_filter {
    DWORD start_type;
    DWORD state_mask;
    const char* exclude;
};

void list_if_passes(SC_HANDLE manager, const ENUM_SERVICE_STATUS_PROCESSW& entry,
                    const service_filter& filter, std::string& text)
{
    // A service removed since the enumeration cannot be opened and is left out.
    unique_sc_handle service(
        OpenServiceW(manager, entry.lpServiceName, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS));
    if (!service)
        return;
    if (!start_type_passes(service.get(), filter.start_type) ||
        !state_passes(service.get(), filter.state_mask))
        return;
    const std::string name = wstring_to_utf8(entry.lpServiceName);
    // The exclusion list is separated by commas and is compared with the key name, not the display
    // name.
    if (!param_is_empty(filter.exclude) && value_in_list(filter.exclude, name.c_str(), ',') == SUCCEED)
        return;
    text += name;
    text += '\n';
}

// Walks the enumeration from its resume handle. The buffer grows to what the
// manager last asked for, so a list that grows meanwhile is still read whole.
void enumerate_services(SC_HANDLE manager, const service_filter& filter, std::string& text)
{
    // The first call passes no buffer and so normally returns no entries, only the size needed. If
    // it asks for 6000 bytes, the buffer becomes 6000 and the next call continues from resume.
    std::vector<unsigned char> buffer;
    DWORD resume = 0;
    for (;;) {
        DWORD needed = 0, count = 0;
        const DWORD resume_before = resume;
        const BOOL done = scm_api.EnumServicesStatusExW(
            manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL,
            buffer.empty() ? nullptr : buffer.data(), static_cast<DWORD>(buffer.size()), &needed,
            &count, &resume, nullptr);
        // ERROR_MORE_DATA is the normal answer for a chunk. Any other error ends the walk with the
        // names gathered so far.
        if (!done && GetLastError() != ERROR_MORE_DATA)
            return;
        const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
        for (DWORD i = 0; i < count; ++i)
            list_if_passes(manager, entries[i], filter, text);
        if (done || needed == 0)
            return;
        // Entries came back but the position did not move: the next call
        // would return them again.
        if (count > 0 && resume == resume_before)
            return;
        // No entry fitted and no more room was asked for: nothing would change.
        if (count == 0 && needed <= buffer.size())
            return;
        // The entries and their names point into buffer, so it may be replaced only after the loop
        // above has used them. It never shrinks.
        if (needed > buffer.size())
            buffer.assign(needed, 0);
    }
}

}  // namespace

// The position in the array is the reported code, so reordering it changes what callers receive. A
// state not listed gives the array's size, 7.
std::uint64_t service_state_code(DWORD state)
{
    static const DWORD states[] = {SERVICE_RUNNING,          SERVICE_PAUSED,
                                   SERVICE_START_PENDING,    SERVICE_PAUSE_PENDING,
                                   SERVICE_CONTINUE_PENDING, SERVICE_STOP_PENDING,
                                   SERVICE_STOPPED};
    for (std::uint64_t code = 0; code < std::size(states); ++code) {
        if (states[code] == state)
            return code;
    }
    return std::size(states);
}

int service_state_item(const item_request& request, item_result& result)
{
    if (request.param_count() > 1)
        return 1;
    const char* name = request_param(request, 0);
    if (param_is_empty(name))
        return 1;
    unique_sc_handle manager = open_manager();
    if (!manager)
        return 1;
    unique_sc_handle service = open_by_either_name(manager.get(), name);
    if (!service) {
        set_result_uint64(result, NO_SUCH_SERVICE);
        return 0;
    }
    SERVICE_STATUS status;
    // 0 is not a service state, so a failed status query reports 7.
    set_result_uint64(result, QueryServiceStatus(service.get(), &status)
                                  ? service_state_code(status.dwCurrentState)
                                  : service_state_code(0));
    return 0;
}

int services_item(const item_request& request, item_result& result)
{
    if (request.param_count() > 3)
        return 1;
    const auto start_type = parse_start_type(request_param(request, 0));
    const auto state_mask = parse_state_mask(request_param(request, 1));
    if (!start_type || !state_mask)
        return 1;
    unique_sc_handle manager = open_manager();
    if (!manager)
        return 1;
    std::string text;
    enumerate_services(manager.get(), {*start_type, *state_mask, request_param(request, 2)}, text);
    // An empty list is answered as "0". Otherwise each name ends with a newline, the last one
    // included.
    set_result_string(result, text.empty() ? std::string("0") : std::move(text));
    return 0;
}
