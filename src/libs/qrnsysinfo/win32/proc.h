#pragma once
// Process items over the Process Status API. Windows only.

#include "qrnsysinfo/item.h"

#include <windows.h>
#include <psapi.h>

#include <cstddef>

// The calls where a process can vanish or a buffer must grow, so that tests
// can make a process exit half way or answer a size query differently.
struct proc_api_table {
    decltype(&::EnumProcesses) EnumProcesses;
    decltype(&::OpenProcess) OpenProcess;
    decltype(&::GetTokenInformation) GetTokenInformation;
};
extern proc_api_table proc_api;
void reset_proc_api();

enum class proc_combine { min, max, avg, sum };

// Folds the n+1-th value v into `value` (n values folded so far).
double combine_values(proc_combine type, double value, std::size_t n, double v);
