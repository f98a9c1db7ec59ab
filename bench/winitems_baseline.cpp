// The yardstick of the Windows item benchmark: the enumerations of proc.num[],
// proc_info[NAME] and services done with the same system calls as the agent
// and nothing else, timed in the process itself.
//
//   winitems_baseline procnum ROUNDS        proc.num[] (open every process)
//   winitems_baseline procinfo NAME ROUNDS  proc_info[NAME] (names, memory)
//   winitems_baseline services ROUNDS       services (open and query each)
//   winitems_baseline idle                  sleeps until killed (a process
//                                           for the others to count)
//
// Prints "median_us=N count=N": the median time of one enumeration.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

namespace {

int count_processes(const wchar_t* name, bool read_memory)
{
    DWORD ids[4096];
    DWORD bytes = 0;
    if (!EnumProcesses(ids, sizeof(ids), &bytes))
        return -1;
    int count = 0;
    for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]);
        if (process == nullptr)
            continue;
        bool match = name == nullptr;
        if (!match) {
            HMODULE module;
            DWORD needed;
            wchar_t base[256];
            match = EnumProcessModules(process, &module, sizeof(module), &needed) &&
                    GetModuleBaseNameW(process, module, base, 256) != 0 && _wcsicmp(base, name) == 0;
        }
        if (match && read_memory) {
            PROCESS_MEMORY_COUNTERS counters{};
            GetProcessMemoryInfo(process, &counters, sizeof(counters));
        }
        count += match;
        CloseHandle(process);
    }
    return count;
}

int count_services()
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, GENERIC_READ);
    if (manager == nullptr)
        return -1;
    std::vector<BYTE> buffer;
    DWORD needed = 0, returned = 0, resume = 0;
    int count = 0;
    for (;;) {
        const BOOL done = EnumServicesStatusExW(
            manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL,
            buffer.empty() ? nullptr : buffer.data(), static_cast<DWORD>(buffer.size()), &needed,
            &returned, &resume, nullptr);
        if (!done && GetLastError() != ERROR_MORE_DATA)
            break;
        auto* entries = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
        for (DWORD i = 0; i < returned; ++i) {
            SC_HANDLE service = OpenServiceW(manager, entries[i].lpServiceName,
                                             SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
            if (service == nullptr)
                continue;
            SERVICE_STATUS status;
            count += QueryServiceStatus(service, &status) != 0;
            CloseServiceHandle(service);
        }
        if (done || needed == 0)
            break;
        if (needed > buffer.size())
            buffer.resize(needed);
    }
    CloseServiceHandle(manager);
    return count;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc >= 2 && wcscmp(argv[1], L"idle") == 0) {
        Sleep(INFINITE);
        return 0;
    }
    if (argc < 3)
        return 2;
    const bool info = wcscmp(argv[1], L"procinfo") == 0;
    const wchar_t* name = info ? argv[2] : nullptr;
    const int rounds = _wtoi(argv[info ? 3 : 2]);
    std::vector<double> times;
    int count = 0;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        count = wcscmp(argv[1], L"services") == 0 ? count_services() : count_processes(name, info);
        times.push_back(std::chrono::duration<double, std::micro>(
                            std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("median_us=%.0f count=%d\n", times.empty() ? 0.0 : times[times.size() / 2], count);
    return 0;
}
