#include "qrnsysinfo/common/common_items.h"

// Not built yet: every item here answers not supported.

int net_tcp_port_item(const item_request&, item_result&)
{
    return 1;
}

int net_tcp_service_item(const item_request&, item_result&)
{
    return 1;
}

int net_tcp_service_perf_item(const item_request&, item_result&)
{
    return 1;
}
