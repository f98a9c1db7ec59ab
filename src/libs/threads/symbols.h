#pragma once
// The rows behind every Windows call table (`<area>_api`): each row names
// one function, the table member it fills and the value a reset puts back.
// One reset, one resolver and one missing-function message serve them all.
//
// A module is either one the process already has (Windows' KnownDLLs the
// program imports, such as KERNEL32.DLL) or one loaded from the system folder
// on first use: any other DLL would first be looked for in the program's
// folder, where a planted copy would run as the agent's account.

#include <windows.h>
#include <psapi.h>

#include <initializer_list>
#include <mutex>
#include <vector>

// One function of a table: its name, the member it fills, and what a reset
// puts back (the linked function, or none for one looked up at run time).
struct api_row {
    const char* name;
    FARPROC* slot;
    FARPROC initial;
};

template <typename Func>
api_row api_entry(const char* name, Func& member, Func initial = nullptr)
{
    return {name, reinterpret_cast<FARPROC*>(&member),
            reinterpret_cast<FARPROC>(reinterpret_cast<void*>(initial))};
}

enum class api_source {
    loaded,    // looked up only in a module the process has already loaded
    system32,  // loaded from the system folder on first use, never from elsewhere
};

// The rows of one module. Thread-safe.
class api_rows {
public:
    api_rows(const char* module, api_source source, std::initializer_list<api_row> rows);
    api_rows(const api_rows&) = delete;
    api_rows& operator=(const api_rows&) = delete;

    // Every member back to its initial value; the next resolve looks the
    // module up again.
    void reset();
    // The first call after a reset fills the members that are none from the
    // module (a member a test has set is left as it is) and logs at debug
    // level what it did not find. Returns the name of the first member that
    // is none, or null when the table is complete. A test that saves a real
    // member calls it first.
    const char* resolve();
    // resolve(), logging "function ... was not found in ..." for a member
    // still none: the message of every table.
    const char* missing();

private:
    const char* module_;
    api_source source_;
    std::vector<api_row> rows_;
    std::mutex lock_;
    bool attempted_ = false;
    HMODULE handle_ = nullptr;
};

// Functions that older Windows versions lack, looked up in modules the
// process has already loaded; a member that stays none means "not available
// here": its users fall back or report the item as not supported.
struct late_bound_api_table {
    decltype(&::GetGuiResources) GetGuiResources;
    decltype(&::GetProcessIoCounters) GetProcessIoCounters;
    decltype(&::GlobalMemoryStatusEx) GlobalMemoryStatusEx;
    decltype(&::GetFileInformationByHandleEx) GetFileInformationByHandleEx;
    decltype(&::GetPerformanceInfo) GetPerformanceInfo;
    // Windows 8, and Windows 7 with KB2533623.
    decltype(&::SetDefaultDllDirectories) SetDefaultDllDirectories;
};
extern late_bound_api_table late_bound_api;
// Every member back to none, as before resolve_system_functions.
void reset_late_bound_api();

// Fills late_bound_api from KERNEL32.DLL and PSAPI.DLL; what is missing is
// logged at debug level and stays none. Called once by the main thread
// before any worker starts. GetGuiResources is set to a stand-in that loads
// user32 at its first call (see user32_api).
void resolve_system_functions();

// user32 and the graphics libraries it brings cost megabytes in a service
// that has no window, so it is no static import: the two functions items
// call are loaded from the system folder on first use.
struct user32_api_table {
    decltype(&::GetGuiResources) GetGuiResources;
    decltype(&::GetSystemMetrics) GetSystemMetrics;
};
extern user32_api_table user32_api;
// Loads user32.dll on first use; the name of a function still missing
// (logged), or null when the table is complete.
const char* user32_api_missing();

// From here on, a DLL the process loads by name (a system DLL's own
// dependency included) comes from the system folder only. Needs
// resolve_system_functions first; logged at debug level where the system
// cannot do it.
void restrict_dll_search();
