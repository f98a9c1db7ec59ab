#include "qrnsysinfo/win32/win32_items.h"

// Not built yet: every item here answers not supported.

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
