#include "qrnsysinfo/common/common_items.h"

// Not built yet: every item here answers not supported.

int web_page_get_item(const item_request&, item_result&)
{
    return 1;
}

int web_page_perf_item(const item_request&, item_result&)
{
    return 1;
}

int web_page_regexp_item(const item_request&, item_result&)
{
    return 1;
}
