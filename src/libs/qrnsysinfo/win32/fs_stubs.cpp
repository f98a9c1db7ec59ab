#include "qrnsysinfo/win32/win32_items.h"

// Not built yet: every item here answers not supported.

int vfs_fs_size_item(const item_request&, item_result&)
{
    return 1;
}

int vfs_fs_discovery_item(const item_request&, item_result&)
{
    return 1;
}
