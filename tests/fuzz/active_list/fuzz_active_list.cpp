// The active-check list comes from the server unfiltered. The input is one
// or two list replies separated by a NUL byte: the first builds the item
// list, the second updates it, as a later refresh does, so that the update
// rules of existing entries are reached too.

#include "quorin_agent/active_checks.h"

#include "qrncommon/common.h"
#include "quorin_agent/agent_config.h"
#include "qrnlog/log.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void check_list(std::size_t previous_size)
{
    const active_check_state& state = active_state();
    // The list never shrinks, and key_orig stays the identity of an entry.
    require(state.metrics.size() >= previous_size);
    std::unordered_set<std::string> seen;
    for (const active_metric& metric : state.metrics) {
        require(!metric.key.empty() && !metric.key_orig.empty());
        require(seen.insert(metric.key_orig).second);
        require(metric.state == METRIC_ACTIVE || metric.state == METRIC_NOTSUPPORTED);
    }
    const int min = get_min_nextcheck();
    require(min == FAIL || min >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    open_log(LOG_TYPE_CONSOLE, LVL_NONE, nullptr);
    agent_config.buffer_size = 4;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string first = input.substr(0, split);

    init_active_metrics();
    parse_list_of_checks(first.c_str(), "127.0.0.1", 10051);
    check_list(0);
    if (split != std::string::npos) {
        const std::size_t before = active_state().metrics.size();
        const std::string second = input.substr(split + 1);
        parse_list_of_checks(second.c_str(), "127.0.0.1", 10051);
        check_list(before);
    }
    free_active_metrics();
    return 0;
}
