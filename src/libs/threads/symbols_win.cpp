/*
 * Looks up system functions by name at run time, so the program can start on Windows versions that
 * lack them. resolve_system_functions lists the names per module, resolve_module_functions fills
 * in the addresses, and take casts each into its typed member of the global table. A failed lookup
 * leaves that member null, which callers must test before calling.
 */
#include "threads/symbols.h"

#include "qrncommon/wide.h"
#include "qrnlog/log.h"

#include <iterator>

late_bound_api_table late_bound_api = {};

void reset_late_bound_api()
{
    late_bound_api = {};
}

std::size_t resolve_module_functions(const char* module, late_bound_function* functions,
                                     std::size_t count)
{
    // Clearing first means a module that is not loaded leaves null results, not whatever the array
    // held before.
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

// Func is deduced from the table member, so the cast follows its declared type. The step through
// void* avoids a direct cast between unrelated function pointer types. A null address stays null.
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
    take(late_bound_api.GetGuiResources, user32[0].found);

    // The order matters: the indexes used below must match the positions in this array.
    late_bound_function kernel32[] = {{"GetProcessIoCounters", nullptr},
                                      {"GlobalMemoryStatusEx", nullptr},
                                      {"GetFileInformationByHandleEx", nullptr}};
    resolve_module_functions("KERNEL32.DLL", kernel32, std::size(kernel32));
    take(late_bound_api.GetProcessIoCounters, kernel32[0].found);
    take(late_bound_api.GlobalMemoryStatusEx, kernel32[1].found);
    take(late_bound_api.GetFileInformationByHandleEx, kernel32[2].found);

    late_bound_function psapi[] = {{"GetPerformanceInfo", nullptr}};
    resolve_module_functions("PSAPI.DLL", psapi, std::size(psapi));
    take(late_bound_api.GetPerformanceInfo, psapi[0].found);
}
