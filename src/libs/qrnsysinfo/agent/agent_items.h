/*
 * Declares the handlers that the built-in item table binds to the agent.* keys.
 */
#pragma once
// Items about the agent itself.

#include "qrnsysinfo/item.h"

int agent_hostname_item(const item_request& request, item_result& result);
int agent_ping_item(const item_request& request, item_result& result);
int agent_version_item(const item_request& request, item_result& result);
