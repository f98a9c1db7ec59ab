#include "qrnsysinfo/win32/win32_items.h"

// The native build has no performance counters: not supported
// (perfcounter_win.cpp holds the real handlers).

int perf_counter_item(const item_request&, item_result&)
{
    return 1;
}

int user_perf_counter_item(const item_request&, item_result&)
{
    return 1;
}
