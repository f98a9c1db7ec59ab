#pragma once
// Stand-ins for the performance counter pieces that are not built yet; they
// let the configuration validate PerfCounter entries in its own order.

struct perf_counter_entry;

// Accepts a path that begins with "\\" and leaves it unchanged; any other
// path is refused. The path buffer holds 2048 bytes and may be rewritten.
int check_counter_path(char* counterpath);

// Keeps the counter in a list (a name already there returns that entry) and
// registers the alias name -> "__UserPerfCounter[name]". An interval outside
// 1 to 900 is refused with the sampler's warning. No counter is sampled.
perf_counter_entry* add_perf_counter(const char* name, const char* counterpath, int interval);
