#pragma once
// Stand-ins for the service control module and the performance counter
// sampler, which do not exist yet. Each one goes away when its real module
// lands; until then the entry links and its one-shot modes run.

// Service management: print nothing and fail.
int install_service(const char* path, int multiple_agents);
int uninstall_service();
int scm_start_service();
int scm_stop_service();
// Runs the agent in the console (run_agent); never returns.
void run_service_dispatcher();

// The sampler: nothing to start or free yet.
int init_perf_collector(int use_mutex);
void free_perf_collector();
