/*
 * Counts processes by name and owner, and folds one attribute of all processes with a given name
 * into a single number. Both items take a list of process ids and open them one by one; a process
 * that cannot be opened, perhaps because it has ended since, is skipped. Attribute and combining
 * mode are looked up before the scan, so a wrong parameter fails without touching a process. Some
 * Windows calls go through the replaceable proc_api table, others are made directly.
 */
#include "qrnsysinfo/win32/proc.h"

#include "qrncommon/handles_win.h"
#include "qrncommon/wide.h"
#include "qrnsysinfo/win32/win32_items.h"
#include "threads/symbols.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

proc_api_table proc_api;

namespace {
// Each set of rows names a library and pairs a member of proc_api with the function linked into
// the program. A new member needs a row here, and a new set also belongs in reset_proc_api.
api_rows psapi_rows{"PSAPI.DLL", api_source::loaded,
                    {api_entry("EnumProcesses", proc_api.EnumProcesses, &::EnumProcesses)}};
api_rows kernel32_rows{"KERNEL32.DLL", api_source::loaded,
                       {api_entry("OpenProcess", proc_api.OpenProcess, &::OpenProcess)}};
api_rows advapi32_rows{
    "ADVAPI32.DLL", api_source::loaded,
    {api_entry("GetTokenInformation", proc_api.GetTokenInformation, &::GetTokenInformation)}};
}  // namespace

void reset_proc_api()
{
    for (api_rows* rows : {&psapi_rows, &kernel32_rows, &advapi32_rows})
        rows->reset();
}

namespace {

constexpr DWORD MAX_PROCESSES = 4096;
constexpr DWORD NAME_SIZE = 256;

// Asks once, with room for MAX_PROCESSES ids. An unset result means the call failed, which the
// items report as not supported.
std::optional<std::vector<DWORD>> process_ids()
{
    std::vector<DWORD> ids(MAX_PROCESSES);
    DWORD bytes = 0;
    if (!proc_api.EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes))
        return std::nullopt;
    // The call reports bytes, not ids: 480 bytes are 120 ids. Without the cut, the unused zeros at
    // the end would be taken for process ids.
    ids.resize(bytes / sizeof(DWORD));
    return ids;
}

// Asks for the rights that the module, memory and token queries below need. The result is empty
// when the process has ended or access is denied; otherwise the handle closes with its owner.
unique_handle open_process(DWORD id)
{
    return unique_handle(proc_api.OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id));
}

// The same fixed sizes as the system's name buffers: a longer name does not fit.
std::string bounded_utf8(const wchar_t* wide)
{
    char text[NAME_SIZE];
    return wide_to_utf8_buf(wide, text, sizeof(text));
}

std::optional<std::string> process_name(HANDLE process)
{
    HMODULE first = nullptr;
    DWORD needed = 0;
    // The first module is the program itself, so room for one handle is enough; the call succeeds
    // even if the process has more modules.
    if (!EnumProcessModules(process, &first, sizeof(first), &needed))
        return std::nullopt;
    wchar_t name[NAME_SIZE];
    if (GetModuleBaseNameW(process, first, name, NAME_SIZE) == 0)
        return std::nullopt;
    return bounded_utf8(name);
}

// Gives the account name alone, without its domain, so that is what a user parameter has to match.
std::optional<std::string> process_owner(HANDLE process)
{
    unique_handle token;
    if (!OpenProcessToken(process, TOKEN_QUERY, token.put()))
        return std::nullopt;
    DWORD size = 0;
    // The first call is meant to fail and deliver the size needed. The error must be read straight
    // after it, before another call can change it.
    if (proc_api.GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return std::nullopt;
    std::vector<unsigned char> buffer(size);
    if (!proc_api.GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return std::nullopt;
    // User.Sid points into buffer, which therefore has to live until the account lookup is done.
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    wchar_t name[NAME_SIZE], domain[NAME_SIZE];
    DWORD name_size = NAME_SIZE, domain_size = NAME_SIZE;
    SID_NAME_USE use;
    if (!LookupAccountSidW(nullptr, user->User.Sid, name, &name_size, domain, &domain_size, &use))
        return std::nullopt;
    return bounded_utf8(name);
}

// An unset value matches nothing: a process whose name or owner cannot be read drops out as soon
// as that filter is given.
bool same_ignoring_case(const std::optional<std::string>& value, const char* wanted)
{
    return value && _stricmp(value->c_str(), wanted) == 0;
}

// Reads one attribute; false when the function it needs is not available.
using attribute_reader = bool (*)(HANDLE process, double& value);

PROCESS_MEMORY_COUNTERS memory_counters(HANDLE process)
{
    // Cleared first, because the call's result is not checked: after a failure the counters read
    // as 0.
    PROCESS_MEMORY_COUNTERS counters{};
    GetProcessMemoryInfo(process, &counters, sizeof(counters));
    return counters;
}

// Kernel and user times in milliseconds.
std::pair<ULONGLONG, ULONGLONG> process_times(HANDLE process)
{
    FILETIME created{}, exited{}, kernel{}, user{};
    GetProcessTimes(process, &created, &exited, &kernel, &user);
    auto ms = [](const FILETIME& t) {
        // FILETIME counts in steps of 100 ns, so 10000 steps make a millisecond: 25000000 gives
        // 2500 ms.
        return ((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000;
    };
    return {ms(kernel), ms(user)};
}

// GetGuiResources is bound at run time and may be null; the false returned then makes the whole
// item not supported.
template <DWORD Flags>
bool gui_resources(HANDLE process, double& value)
{
    if (late_bound_api.GetGuiResources == nullptr)
        return false;
    value = static_cast<double>(late_bound_api.GetGuiResources(process, Flags));
    return true;
}

// The member pointer chooses the field, so one function serves all six io_ attributes.
template <ULONGLONG IO_COUNTERS::*Field>
bool io_counter(HANDLE process, double& value)
{
    if (late_bound_api.GetProcessIoCounters == nullptr)
        return false;
    IO_COUNTERS counters{};
    late_bound_api.GetProcessIoCounters(process, &counters);
    value = static_cast<double>(static_cast<long long>(counters.*Field));
    return true;
}

// Pairs a parameter word with its reader. The lambdas in the table capture nothing, which lets
// them convert to the plain function pointer.
struct attribute {
    const char* name;
    attribute_reader read;
};

const attribute attributes[] = {
    {"vmsize",
     [](HANDLE p, double& v) {
         // Bytes to kilobytes with the fraction kept: 1536 bytes give 1.5.
         v = static_cast<double>(static_cast<DWORD>(memory_counters(p).PagefileUsage)) / 1024.0;
         return true;
     }},
    {"wkset",
     [](HANDLE p, double& v) {
         v = static_cast<double>(static_cast<DWORD>(memory_counters(p).WorkingSetSize)) / 1024.0;
         return true;
     }},
    {"pf",
     [](HANDLE p, double& v) {
         v = static_cast<double>(memory_counters(p).PageFaultCount);
         return true;
     }},
    {"ktime",
     [](HANDLE p, double& v) {
         v = static_cast<double>(process_times(p).first);
         return true;
     }},
    {"utime",
     [](HANDLE p, double& v) {
         v = static_cast<double>(process_times(p).second);
         return true;
     }},
    {"gdiobj", gui_resources<GR_GDIOBJECTS>},
    {"userobj", gui_resources<GR_USEROBJECTS>},
    {"io_read_b", io_counter<&IO_COUNTERS::ReadTransferCount>},
    {"io_read_op", io_counter<&IO_COUNTERS::ReadOperationCount>},
    {"io_write_b", io_counter<&IO_COUNTERS::WriteTransferCount>},
    {"io_write_op", io_counter<&IO_COUNTERS::WriteOperationCount>},
    {"io_other_b", io_counter<&IO_COUNTERS::OtherTransferCount>},
    {"io_other_op", io_counter<&IO_COUNTERS::OtherOperationCount>},
};

// An absent or empty name means vmsize. Names are compared with case, and an unknown one gives
// null; the pointer returned refers to the static table.
const attribute* find_attribute(const char* name)
{
    if (param_is_empty(name))
        name = "vmsize";
    for (const attribute& a : attributes) {
        if (std::strcmp(a.name, name) == 0)
            return &a;
    }
    return nullptr;
}

std::optional<proc_combine> find_combine(const char* name)
{
    if (param_is_empty(name) || std::strcmp(name, "avg") == 0)
        return proc_combine::avg;
    if (std::strcmp(name, "min") == 0)
        return proc_combine::min;
    if (std::strcmp(name, "max") == 0)
        return proc_combine::max;
    if (std::strcmp(name, "sum") == 0)
        return proc_combine::sum;
    return std::nullopt;
}

}  // namespace

// For min and max the first value replaces the starting one, as an initial 0 would otherwise win
// every minimum of positive values. The average is carried along without a separate sum: an
// average of 10 over 2 values and a new 40 give (10 * 2 + 40) / 3 = 20.
double combine_values(proc_combine type, double value, std::size_t n, double v)
{
    switch (type) {
    case proc_combine::min: return n == 0 || v < value ? v : value;
    case proc_combine::max: return n == 0 || v > value ? v : value;
    case proc_combine::avg: return (value * static_cast<double>(n) + v) / static_cast<double>(n + 1);
    case proc_combine::sum: return value + v;
    }
    return value;
}

int proc_num_item(const item_request& request, item_result& result)
{
    if (request.param_count() > 2)
        return 1;
    const char* name = request_param(request, 0);
    const char* user = request_param(request, 1);
    const auto ids = process_ids();
    if (!ids)
        return 1;
    std::uint64_t count = 0;
    for (DWORD id : *ids) {
        unique_handle process = open_process(id);
        if (!process)
            continue;
        // An empty filter lets every opened process pass without reading its name or owner; with
        // both given, both must match.
        if (!param_is_empty(name) && !same_ignoring_case(process_name(process.get()), name))
            continue;
        if (!param_is_empty(user) && !same_ignoring_case(process_owner(process.get()), user))
            continue;
        ++count;
    }
    set_result_uint64(result, count);
    return 0;
}

int proc_info_item(const item_request& request, item_result& result)
{
    if (request.param_count() > 3)
        return 1;
    const char* name = request_param(request, 0);
    if (param_is_empty(name))
        return 1;
    const attribute* attr = find_attribute(request_param(request, 1));
    const auto type = find_combine(request_param(request, 2));
    if (attr == nullptr || !type)
        return 1;
    const auto ids = process_ids();
    if (!ids)
        return 1;
    // If no process matches, this 0 is the result and the item still succeeds.
    double value = 0.0;
    std::size_t n = 0;
    for (DWORD id : *ids) {
        unique_handle process = open_process(id);
        if (!process || !same_ignoring_case(process_name(process.get()), name))
            continue;
        double v = 0.0;
        // Stops the scan, because a function that is not available would be lacking for the other
        // processes too.
        if (!attr->read(process.get(), v))
            return 1;
        // n must still be the number of values folded before this one, so it is raised only
        // afterwards.
        value = combine_values(*type, value, n, v);
        ++n;
    }
    set_result_double(result, value);
    return 0;
}
