// The PerfCounter entries go to the performance counter sampler, a Windows
// step; the rest of the configuration is portable (agent_config.cpp).

#include "agent_config.h"

#include "qrnwin32/pdh_ops.h"
#include "qrnwin32/perfstat.h"
#include "qrncommon/common.h"
#include "qrncommon/memory.h"
#include "qrncommon/wide.h"
#include "qrnlog/log.h"
#include "qrnsysinfo/item.h"

#include <cstdlib>
#include <string>

namespace {

// The fixed buffers the entry is read into (one byte for the terminator).
constexpr std::size_t PARAM_BUFFER_SIZE = 2048;
constexpr std::size_t INTERVAL_BUFFER_SIZE = 8;

// The counter path as UTF-8; the file gives it in the ANSI code page.
void ansi_path_to_utf8(const char* ansi, char* buffer, std::size_t size)
{
    wchar_t* wide = ansi_to_wide(ansi);
    wide_to_utf8_buf(wide, buffer, size);
    qrn_free(wide);
}

// Reads one parameter of a PerfCounter entry into a buffer of `size` bytes.
bool copy_entry_param(const std::string& entry, int number, char* buffer, std::size_t size)
{
    return copy_param(entry, number, buffer, size) == 0;
}

// The reason a PerfCounter entry is refused, or nullptr once it is added.
const char* add_one_perf_counter(const std::string& entry)
{
    char name[PARAM_BUFFER_SIZE];
    char path[PARAM_BUFFER_SIZE];
    char ansi_path[PARAM_BUFFER_SIZE];
    char interval[INTERVAL_BUFFER_SIZE];

    if (count_params(entry) > 3)
        return "required parameter missing";
    if (!copy_entry_param(entry, 1, name, sizeof(name)))
        return "cannot parse key";
    if (!copy_entry_param(entry, 2, ansi_path, sizeof(ansi_path)))
        return "cannot parse counter path";
    if (!copy_entry_param(entry, 3, interval, sizeof(interval)))
        return "cannot parse interval";
    ansi_path_to_utf8(ansi_path, path, sizeof(path));
    if (check_counter_path(path) != SUCCEED)
        return "invalid counter path";
    if (add_perf_counter(name, path, std::atoi(interval)) == nullptr)
        return "cannot add counter";
    return nullptr;
}

}  // namespace

void add_config_perf_counters()
{
    for (const std::string& entry : config_perf_counters) {
        if (const char* reason = add_one_perf_counter(entry)) {
            qrn_log(LVL_CRITICAL, "PerfCounter '%s' FAILED: %s", entry.c_str(), reason);
            std::exit(-1);
        }
    }
}
