#pragma once
// Command-running items: system.run, user parameters, and the passive answer
// of the log and event-log keys.

#include "qrnsysinfo/item.h"

int system_run_item(const item_request& request, item_result& result);
// Handler of log, logrt and eventlog asked for passively.
int active_check_only(const item_request& request, item_result& result);
// Handler of every user parameter: the request holds one parameter, the
// command with the key's parameters already substituted.
int run_user_parameter(const item_request& request, item_result& result);
