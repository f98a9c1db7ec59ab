#pragma once
// Calls one handler with the parameters of a key text, as the engine would.

#include "qrnsysinfo/item.h"

#include <gtest/gtest.h>

inline int call_item(item_handler handler, const char* key, item_result& result)
{
    item_request request;
    EXPECT_EQ(parse_item_request(key, request), 0) << key;
    result = item_result{};
    return handler(request, result);
}
