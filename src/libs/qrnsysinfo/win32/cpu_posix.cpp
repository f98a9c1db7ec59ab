#include "qrnsysinfo/win32/win32_items.h"

// The native build has no Windows counters: every item here answers not
// supported (cpu_win.cpp holds the real handlers).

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
