#include "qrnsysinfo/win32/win32_items.h"

// Not built yet: every item here answers not supported.

int wmi_get_item(const item_request&, item_result&)
{
    return 1;
}
