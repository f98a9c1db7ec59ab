/*
 * Defines the eight file item handlers as placeholders: each ignores its request, leaves the
 * result untouched and returns 1, the same code the web page handlers give for parameters they
 * refuse.
 */
#include "qrnsysinfo/common/common_items.h"

// Not built yet: every item here answers not supported.

int vfs_file_size_item(const item_request&, item_result&)
{
    return 1;
}

int vfs_file_time_item(const item_request&, item_result&)
{
    return 1;
}

int vfs_file_exists_item(const item_request&, item_result&)
{
    return 1;
}

int vfs_file_contents_item(const item_request&, item_result&)
{
    return 1;
}

int vfs_file_regexp_item(const item_request&, item_result&)
{
    return 1;
}

int vfs_file_regmatch_item(const item_request&, item_result&)
{
    return 1;
}

int vfs_file_md5sum_item(const item_request&, item_result&)
{
    return 1;
}

int vfs_file_cksum_item(const item_request&, item_result&)
{
    return 1;
}
