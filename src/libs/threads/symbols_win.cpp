#include "threads/symbols.h"

#include "qrncommon/wide.h"
#include "qrnlog/log.h"

#include <iterator>

GetGuiResources_func qrn_GetGuiResources = nullptr;
GetProcessIoCounters_func qrn_GetProcessIoCounters = nullptr;
GlobalMemoryStatusEx_func qrn_GlobalMemoryStatusEx = nullptr;
GetFileInformationByHandleEx_func qrn_GetFileInformationByHandleEx = nullptr;
GetPerformanceInfo_func qrn_GetPerformanceInfo = nullptr;

std::size_t resolve_module_functions(const char* module, late_bound_function* functions,
                                     std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        functions[i].found = nullptr;
    // Only modules the process already has: loading one here would pull in
    // a library (and its start-up code) that nothing else asked for.
    HMODULE handle = GetModuleHandleW(utf8_to_wstring(module).c_str());
    if (handle == nullptr) {
        qrn_log(LVL_DEBUG, "unable to get handle to %s", module);
        return 0;
    }
    std::size_t found = 0;
    for (std::size_t i = 0; i < count; ++i) {
        functions[i].found = GetProcAddress(handle, functions[i].name);
        if (functions[i].found == nullptr)
            qrn_log(LVL_DEBUG, "unable to resolve symbol '%s'", functions[i].name);
        else
            ++found;
    }
    return found;
}

namespace {

template <typename Func>
void take(Func& pointer, FARPROC found)
{
    pointer = reinterpret_cast<Func>(reinterpret_cast<void*>(found));
}

}  // namespace

void resolve_system_functions()
{
    late_bound_function user32[] = {{"GetGuiResources", nullptr}};
    resolve_module_functions("USER32.DLL", user32, std::size(user32));
    take(qrn_GetGuiResources, user32[0].found);

    late_bound_function kernel32[] = {{"GetProcessIoCounters", nullptr},
                                      {"GlobalMemoryStatusEx", nullptr},
                                      {"GetFileInformationByHandleEx", nullptr}};
    resolve_module_functions("KERNEL32.DLL", kernel32, std::size(kernel32));
    take(qrn_GetProcessIoCounters, kernel32[0].found);
    take(qrn_GlobalMemoryStatusEx, kernel32[1].found);
    take(qrn_GetFileInformationByHandleEx, kernel32[2].found);

    late_bound_function psapi[] = {{"GetPerformanceInfo", nullptr}};
    resolve_module_functions("PSAPI.DLL", psapi, std::size(psapi));
    take(qrn_GetPerformanceInfo, psapi[0].found);
}
