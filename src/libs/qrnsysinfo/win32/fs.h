#pragma once
// File system items: the arithmetic of vfs.fs.size's modes, apart from the
// disk call so that tests can feed it sizes no real volume has.

#include "qrnsysinfo/item.h"

#include <cstdint>

// Sets the value of `mode` (absent, "total", "free", "used", "pfree",
// "pused") for a volume of `total` bytes with `free` available: 0, or 1 for
// an unknown mode or a percentage of a volume of size 0.
int fs_size_value(std::uint64_t total, std::uint64_t free, const char* mode, item_result& result);
