#pragma once
// Command-running items: system.run, user parameters, and the passive answer
// of the log and event-log keys.

#include "qrnsysinfo/item.h"

// Runs the command with the Timeout setting and makes its output, without
// trailing blanks and line ends, the text value. 0 when a value was set; 1
// when the run failed (the reason, possibly empty, is the message) or the
// output was empty (nothing set).
int run_command_to_result(const char* command, item_result& result);
// The value part of run_command_to_result: the output (trimmed in place)
// becomes the text value unless nothing is left. 0 when a value was set.
int command_output_to_result(const char* command, char* output, item_result& result);

// system.run[command,<wait|nowait>]. EnableRemoteCommands is enforced by
// evaluate_item, not here, so that the agent's own HostnameItem and
// HostMetadataItem can use it.
int system_run_item(const item_request& request, item_result& result);
// Handler of log, logrt and eventlog asked for passively.
int active_check_only(const item_request& request, item_result& result);
// Handler of every user parameter: the request holds one parameter, the
// command with the key's parameters already substituted.
int run_user_parameter(const item_request& request, item_result& result);
