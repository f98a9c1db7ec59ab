#pragma once
// Handlers of the Windows item table.
//
// Each group starts as a file of not-supported stubs (<group>_stubs.cpp),
// built for both targets. Implementing a handler: define it in the group's
// real file (Windows only) and move its stub to a <group>_posix.cpp stand-in
// for the native test build.

#include "qrnsysinfo/item.h"

// A parameter that is absent and one that is empty count alike.
inline bool param_is_empty(const char* param)
{
    return param == nullptr || *param == '\0';
}

// Processor, memory, swap and uptime.
int vm_memory_size_item(const item_request& request, item_result& result);
int system_cpu_util_item(const item_request& request, item_result& result);
int system_cpu_load_item(const item_request& request, item_result& result);
int system_cpu_num_item(const item_request& request, item_result& result);
int system_swap_size_item(const item_request& request, item_result& result);
int system_uptime_item(const item_request& request, item_result& result);

// File systems.
int vfs_fs_size_item(const item_request& request, item_result& result);
int vfs_fs_discovery_item(const item_request& request, item_result& result);

// Network interfaces and listening ports.
int net_tcp_listen_item(const item_request& request, item_result& result);
int net_if_in_item(const item_request& request, item_result& result);
int net_if_out_item(const item_request& request, item_result& result);
int net_if_total_item(const item_request& request, item_result& result);
int net_if_discovery_item(const item_request& request, item_result& result);
int net_if_list_item(const item_request& request, item_result& result);

// Processes.
int proc_num_item(const item_request& request, item_result& result);
int proc_info_item(const item_request& request, item_result& result);

// Services.
int service_state_item(const item_request& request, item_result& result);
int services_item(const item_request& request, item_result& result);

// System identity.
int system_sw_arch_item(const item_request& request, item_result& result);
int system_uname_item(const item_request& request, item_result& result);
int system_hostname_item(const item_request& request, item_result& result);

// Performance counters (__UserPerfCounter answers the configured ones).
int perf_counter_item(const item_request& request, item_result& result);
int user_perf_counter_item(const item_request& request, item_result& result);

// WMI.
int wmi_get_item(const item_request& request, item_result& result);
