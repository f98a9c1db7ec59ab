/*
 * Answers the memory, processor, swap and uptime items with 1 at once, ignoring the request and
 * leaving the result without a value or a message.
 */
#include "qrnsysinfo/win32/win32_items.h"

// Not built yet: every item here answers not supported.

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
