/*
 * Checks performance counter entries and keeps them in memory: add_perf_counter tests the
 * interval, looks for the name, stores the entry and then registers its alias.
 */
#include "perf_pending.h"

#include "qrncommon/alias.h"
#include "qrncommon/common.h"
#include "qrnlog/log.h"

#include <memory>
#include <string>
#include <vector>

struct perf_counter_entry {
    std::string name;
    std::string counterpath;
    int interval;
};

namespace {
// Entries are held through pointers, so one returned earlier stays valid when the vector grows.
std::vector<std::unique_ptr<perf_counter_entry>> pending_counters;
}

int check_counter_path(char* counterpath)
{
    return counterpath[0] == '\\' ? SUCCEED : FAIL;
}

perf_counter_entry* add_perf_counter(const char* name, const char* counterpath, int interval)
{
    qrn_log(LVL_DEBUG, "In %s() counter:'%s' interval:%d", __func__, counterpath, interval);
    if (interval < 1 || interval > 900) {
        qrn_log(LVL_WARNING, "PerfCounter '%s' FAILED: interval value out of range", counterpath);
        return nullptr;
    }
    // This search comes before storing, so a repeated name keeps its first path and interval.
    for (const auto& entry : pending_counters) {
        if (name != nullptr && entry->name == name) {
            qrn_log(LVL_DEBUG, "%s() counter '%s' already exists", __func__, counterpath);
            return entry.get();
        }
    }
    pending_counters.push_back(std::make_unique<perf_counter_entry>(
        perf_counter_entry{name != nullptr ? name : "", counterpath, interval}));
    // A counter without a name skips the duplicate search and gets no alias.
    if (name != nullptr) {
        const std::string key = "__UserPerfCounter[" + std::string(name) + "]";
        alias_add(name, key.c_str());
    }
    return pending_counters.back().get();
}
