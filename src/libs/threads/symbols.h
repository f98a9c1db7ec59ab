#pragma once
// System functions that older Windows versions lack, looked up once at
// start-up in modules the process has already loaded. A pointer that stays
// none means "not available here": its users fall back or report the item
// as not supported.

#include <windows.h>
#include <psapi.h>

#include <cstddef>

// The five functions, named as in Windows; a member that stays none means
// "not available here".
struct late_bound_api_table {
    decltype(&::GetGuiResources) GetGuiResources;
    decltype(&::GetProcessIoCounters) GetProcessIoCounters;
    decltype(&::GlobalMemoryStatusEx) GlobalMemoryStatusEx;
    decltype(&::GetFileInformationByHandleEx) GetFileInformationByHandleEx;
    decltype(&::GetPerformanceInfo) GetPerformanceInfo;
};
extern late_bound_api_table late_bound_api;
// Every member back to none, as before resolve_system_functions.
void reset_late_bound_api();

// Fills late_bound_api from USER32.DLL, KERNEL32.DLL and PSAPI.DLL; what is
// missing is logged at debug level and stays none. Called once by the main
// thread before any worker starts.
void resolve_system_functions();

// One function to look up by name, and what the lookup found (none if missing).
struct late_bound_function {
    const char* name;
    FARPROC found;
};
// Looks the functions up in the loaded module (which is not loaded by this
// call). Returns the number of functions found; a module that is not loaded
// finds none.
std::size_t resolve_module_functions(const char* module, late_bound_function* functions,
                                     std::size_t count);
