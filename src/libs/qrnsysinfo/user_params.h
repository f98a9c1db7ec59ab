#pragma once
// User parameters: configured keys whose value is the output of a command,
// with the request's parameters substituted into the command.

#include "qrnsysinfo/item.h"

#include <string>
#include <string_view>

// Registers a user parameter from its key text ("name" or "name[*]") and its
// command: SUCCEED, or FAIL with "syntax error" or "key \"%s\" already exists".
int register_user_parameter(std::string_view key, std::string_view command, std::string& error);

// Expands $0, $1-$9 and $$ of the command with the request's parameters into
// `out`: SUCCEED, or FAIL with check_parameter_chars' message in `error`.
int substitute_parameters(std::string_view command, const item_request& request,
                          std::string& out, std::string& error);

// Refuses a parameter holding a character the command interpreter treats
// specially, unless UnsafeUserParameters is 1: SUCCEED or FAIL with the reason.
int check_parameter_chars(std::string_view param, std::string& error);
