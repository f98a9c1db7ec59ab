#include "qrnsysinfo/common/run_items.h"

// Not built yet: every item here answers not supported.

int system_run_item(const item_request&, item_result&)
{
    return 1;
}

int active_check_only(const item_request&, item_result&)
{
    return 1;
}

int run_user_parameter(const item_request&, item_result&)
{
    return 1;
}
