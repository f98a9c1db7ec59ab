#include "qrnsysinfo/common/common_items.h"

// Not built yet: every item here answers not supported.

int net_dns_item(const item_request&, item_result&)
{
    return 1;
}

int net_dns_record_item(const item_request&, item_result&)
{
    return 1;
}
