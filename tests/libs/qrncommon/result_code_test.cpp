/*
 * Checks the name of each listed result code; numbers that belong to none of them, such as 1 and
 * -8, must give "unknown".
 */
#include "qrncommon/common.h"

#include <gtest/gtest.h>
#include <string>

TEST(ResultCode, NamesEveryCodeAndUnknown)
{
    const std::pair<int, const char*> cases[] = {
        {SUCCEED, "SUCCEED"}, {FAIL, "FAIL"}, {NOTSUPPORTED, "NOTSUPPORTED"},
        {NETWORK_ERROR, "NETWORK_ERROR"}, {TIMEOUT_ERROR, "TIMEOUT_ERROR"},
        {AGENT_ERROR, "AGENT_ERROR"}, {GATEWAY_ERROR, "GATEWAY_ERROR"},
        {CONFIG_ERROR, "CONFIG_ERROR"}, {1, "unknown"}, {-8, "unknown"}};
    for (auto [code, name] : cases)
        EXPECT_EQ(std::string(result_code_name(code)), name) << code;
}
