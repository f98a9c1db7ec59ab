#include "qrnsysinfo/win32/win32_items.h"

// Not built yet: every item here answers not supported.

int service_state_item(const item_request&, item_result&)
{
    return 1;
}

int services_item(const item_request&, item_result&)
{
    return 1;
}
