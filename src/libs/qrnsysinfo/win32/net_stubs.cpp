/*
 * Every network item handler here returns 1, the not supported answer, without reading its request
 * or writing a result, so callers must not expect a value.
 */
#include "qrnsysinfo/win32/win32_items.h"

// Not built yet: every item here answers not supported.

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
