/*
 * Gives the Windows items bodies that return 1 at once, so code that refers to them links without
 * any Windows call. The request is ignored and the result left as it was, so a caller gets neither
 * a value nor a message. Several of these functions are also defined in other sources of this
 * directory, and a program can link only one definition of each.
 */
#include "qrnsysinfo/win32/win32_items.h"

// The native build only tests the portable code: these Windows items are
// not supported there.

int vm_memory_size_item(const item_request&, item_result&)
{
    return 1;
}

int system_cpu_util_item(const item_request&, item_result&)
{
    return 1;
}

int system_cpu_load_item(const item_request&, item_result&)
{
    return 1;
}

int system_cpu_num_item(const item_request&, item_result&)
{
    return 1;
}

int system_swap_size_item(const item_request&, item_result&)
{
    return 1;
}

int system_uptime_item(const item_request&, item_result&)
{
    return 1;
}

int vfs_fs_size_item(const item_request&, item_result&)
{
    return 1;
}

int vfs_fs_discovery_item(const item_request&, item_result&)
{
    return 1;
}

// Returning 1 differs from reporting the value 0, which would say that nothing listens on the
// port. Here the question stays unanswered.
int net_tcp_listen_item(const item_request&, item_result&)
{
    return 1;
}

int net_if_in_item(const item_request&, item_result&)
{
    return 1;
}

int net_if_out_item(const item_request&, item_result&)
{
    return 1;
}

int net_if_total_item(const item_request&, item_result&)
{
    return 1;
}

int net_if_discovery_item(const item_request&, item_result&)
{
    return 1;
}

int net_if_list_item(const item_request&, item_result&)
{
    return 1;
}

int proc_num_item(const item_request&, item_result&)
{
    return 1;
}

int proc_info_item(const item_request&, item_result&)
{
    return 1;
}

int service_state_item(const item_request&, item_result&)
{
    return 1;
}

int services_item(const item_request&, item_result&)
{
    return 1;
}

int system_sw_arch_item(const item_request&, item_result&)
{
    return 1;
}

int system_uname_item(const item_request&, item_result&)
{
    return 1;
}

int system_hostname_item(const item_request&, item_result&)
{
    return 1;
}

int perf_counter_item(const item_request&, item_result&)
{
    return 1;
}

int user_perf_counter_item(const item_request&, item_result&)
{
    return 1;
}

int wmi_get_item(const item_request&, item_result&)
{
    return 1;
}
