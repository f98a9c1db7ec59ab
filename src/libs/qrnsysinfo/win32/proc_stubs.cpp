#include "qrnsysinfo/win32/win32_items.h"

// Not built yet: every item here answers not supported.

int proc_num_item(const item_request&, item_result&)
{
    return 1;
}

int proc_info_item(const item_request&, item_result&)
{
    return 1;
}
