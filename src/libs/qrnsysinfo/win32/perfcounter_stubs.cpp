#include "qrnsysinfo/win32/win32_items.h"

// Not built yet: every item here answers not supported.

int perf_counter_item(const item_request&, item_result&)
{
    return 1;
}

int user_perf_counter_item(const item_request&, item_result&)
{
    return 1;
}
