/*
 * Answers three agent items without looking at their requests: the configured host name, which
 * fails with 1 while none is set, the constant 1, and QRN_VERSION.
 */
#include "qrnsysinfo/agent/agent_items.h"

#include "qrncommon/common.h"
#include "qrnsysinfo/item.h"

int agent_hostname_item(const item_request&, item_result& result)
{
    if (!item_config.hostname)
        return 1;
    set_result_string(result, *item_config.hostname);
    return 0;
}

int agent_ping_item(const item_request&, item_result& result)
{
    set_result_uint64(result, 1);
    return 0;
}

int agent_version_item(const item_request&, item_result& result)
{
    set_result_string(result, QRN_VERSION);
    return 0;
}
