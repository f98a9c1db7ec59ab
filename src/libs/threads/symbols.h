#pragma once
// System functions that older Windows versions lack, looked up once at
// start-up in modules the process has already loaded. A pointer that stays
// none means "not available here": its users fall back or report the item
// as not supported.

#include <windows.h>
#include <psapi.h>

#include <cstddef>

using GetGuiResources_func = DWORD(WINAPI*)(HANDLE process, DWORD flags);
using GetProcessIoCounters_func = BOOL(WINAPI*)(HANDLE process, PIO_COUNTERS counters);
using GlobalMemoryStatusEx_func = BOOL(WINAPI*)(LPMEMORYSTATUSEX buffer);
using GetFileInformationByHandleEx_func = BOOL(WINAPI*)(HANDLE file,
    FILE_INFO_BY_HANDLE_CLASS info_class, LPVOID info, DWORD size);
using GetPerformanceInfo_func = BOOL(WINAPI*)(PPERFORMANCE_INFORMATION info, DWORD size);

extern GetGuiResources_func qrn_GetGuiResources;
extern GetProcessIoCounters_func qrn_GetProcessIoCounters;
extern GlobalMemoryStatusEx_func qrn_GlobalMemoryStatusEx;
extern GetFileInformationByHandleEx_func qrn_GetFileInformationByHandleEx;
extern GetPerformanceInfo_func qrn_GetPerformanceInfo;

// Fills the five pointers from USER32.DLL, KERNEL32.DLL and PSAPI.DLL; what is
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
