/*
 * Each handler ignores both arguments and returns 1 at once, so the caller's result is left
 * unwritten. The signatures must match the declarations in win32_items.h exactly, since a
 * differing one would be a new overload and leave the declared function undefined.
 */
#include "qrnsysinfo/win32/win32_items.h"

// The native build has no file systems, interfaces, processes, services or
// WMI of Windows to ask: these items answer not supported there.

int vfs_fs_size_item(const item_request&, item_result&)
{
    return 1;
}

int vfs_fs_discovery_item(const item_request&, item_result&)
{
    return 1;
}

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

// The handler of wmi.cpp has this same name and signature, so a program can link only one of the
// two; the other would be a duplicate definition.
int wmi_get_item(const item_request&, item_result&)
{
    return 1;
}
