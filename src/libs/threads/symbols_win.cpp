/*
 * Fills tables of Windows function pointers at run time, so that a function the system lacks shows
 * up as a null member instead of keeping the program from starting. Row sets pair function names
 * with the addresses of table members. The first resolve after a reset looks the names up in one
 * module; later calls only check the members for null. KERNEL32 and PSAPI are looked up together
 * in one call, while user32 is loaded when something first asks for it.
 */
#include "threads/symbols.h"

#include "qrncommon/wide.h"
#include "qrnlog/log.h"

#include <string>

api_rows::api_rows(const char* module, api_source source, std::initializer_list<api_row> rows)
    : module_(module), source_(source), rows_(rows)
{
    reset();
}

void api_rows::reset()
{
    std::lock_guard<std::mutex> lock(lock_);
    for (const api_row& row : rows_)
        *row.slot = row.initial;
    attempted_ = false;
    handle_ = nullptr;
}

const char* api_rows::resolve()
{
    std::lock_guard<std::mutex> lock(lock_);
    if (!attempted_) {
        // Set before the lookup, so a module or function that is absent is searched for, and
        // logged here, once per reset.
        attempted_ = true;
        const std::wstring name = utf8_to_wstring(module_);
        // A module loaded once stays loaded for the life of the process.
        handle_ = source_ == api_source::system32
                      ? LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)
                      : GetModuleHandleW(name.c_str());
        if (handle_ == nullptr)
            qrn_log(LVL_DEBUG, "unable to get handle to %s", module_);
        for (const api_row& row : rows_) {
            if (*row.slot != nullptr || handle_ == nullptr)
                continue;
            *row.slot = GetProcAddress(handle_, row.name);
            if (*row.slot == nullptr)
                qrn_log(LVL_DEBUG, "unable to resolve symbol '%s'", row.name);
        }
    }
    // Runs on every call, so a member set or cleared since the lookup is noticed.
    for (const api_row& row : rows_) {
        if (*row.slot == nullptr)
            return row.name;
    }
    return nullptr;
}

const char* api_rows::missing()
{
    // resolve takes lock_ itself and std::mutex is not recursive, so the lock must not be held
    // here.
    const char* absent = resolve();
    if (absent != nullptr)
        qrn_log(LVL_DEBUG, "function %s was not found in %s", absent, module_);
    return absent;
}

// Both tables are constant-initialised, so they are ready before the constructors of the row sets
// below write through pointers into them.
late_bound_api_table late_bound_api = {};
user32_api_table user32_api = {};

namespace {

api_rows user32_rows{"user32.dll", api_source::system32,
                     {api_entry("GetGuiResources", user32_api.GetGuiResources),
                      api_entry("GetSystemMetrics", user32_api.GetSystemMetrics)}};
api_rows kernel32_rows{
    "KERNEL32.DLL",
    api_source::loaded,
    {api_entry("GetProcessIoCounters", late_bound_api.GetProcessIoCounters),
     api_entry("GlobalMemoryStatusEx", late_bound_api.GlobalMemoryStatusEx),
     api_entry("GetFileInformationByHandleEx", late_bound_api.GetFileInformationByHandleEx),
     api_entry("SetDefaultDllDirectories", late_bound_api.SetDefaultDllDirectories)}};
api_rows psapi_rows{"PSAPI.DLL", api_source::loaded,
                    {api_entry("GetPerformanceInfo", late_bound_api.GetPerformanceInfo)}};

// GetGuiResources until user32 is loaded: the first process item that asks
// loads it. 0, as GetGuiResources fails, without it.
DWORD WINAPI gui_resources_on_first_use(HANDLE process, DWORD flags)
{
    // late_bound_api keeps pointing at this function after user32 is loaded, so each call passes
    // this check again.
    if (user32_api_missing() != nullptr)
        return 0;
    return user32_api.GetGuiResources(process, flags);
}

}  // namespace

void reset_late_bound_api()
{
    for (api_rows* rows : {&kernel32_rows, &psapi_rows})
        rows->reset();
    // No row set covers this member, so it is cleared by hand.
    late_bound_api.GetGuiResources = nullptr;
}

void resolve_system_functions()
{
    for (api_rows* rows : {&kernel32_rows, &psapi_rows})
        rows->resolve();
    if (late_bound_api.GetGuiResources == nullptr)
        late_bound_api.GetGuiResources = &gui_resources_on_first_use;
}

const char* user32_api_missing()
{
    return user32_rows.missing();
}

void restrict_dll_search()
{
    if (late_bound_api.SetDefaultDllDirectories == nullptr ||
        !late_bound_api.SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32))
        qrn_log(LVL_DEBUG, "cannot limit the DLL search to the system folder");
}
