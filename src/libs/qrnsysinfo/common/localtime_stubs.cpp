#include "qrnsysinfo/common/common_items.h"

// Not built yet: every item here answers not supported.

int system_localtime_item(const item_request&, item_result&)
{
    return 1;
}

int system_users_num_item(const item_request&, item_result&)
{
    return 1;
}
