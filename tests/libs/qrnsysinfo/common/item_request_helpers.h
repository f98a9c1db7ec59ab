#pragma once
// Requests and results for calling item handlers directly.

#include "qrnsysinfo/item.h"

#include <optional>
#include <string>
#include <vector>

inline item_request make_request(const char* key, std::vector<std::optional<std::string>> params)
{
    item_request request;
    request.key = key;
    request.params = std::move(params);
    return request;
}

// The handler's return code and its result.
struct handler_run {
    int rc;
    item_result result;
};

inline handler_run run_handler(item_handler handler, const char* key,
                               std::vector<std::optional<std::string>> params)
{
    handler_run run{};
    run.rc = handler(make_request(key, std::move(params)), run.result);
    return run;
}
