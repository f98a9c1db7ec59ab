#pragma once
// The multi-valued parameters, filled by the configuration table and
// emptied once registered.

#include <string>
#include <vector>

// The Alias, UserParameter and PerfCounter values, kept until registered.
extern std::vector<std::string> config_aliases;
extern std::vector<std::string> config_user_parameters;
extern std::vector<std::string> config_perf_counters;
