/*
 * Feeds bad parameters to the TCP service and port handlers and checks how they fail. Every case
 * must return 1; the service tests also check whether a message comes with it, since port errors
 * carry one and other errors leave it empty.
 */
#include "qrnsysinfo/common/common_items.h"
#include "libs/qrnsysinfo/common/item_request_helpers.h"

#include <gtest/gtest.h>

namespace {

TEST(ServiceParameters, PortErrorsCarryTheirMessage)
{
    // The service "tcp" has no port to fall back on, so it must be given one. The number with
    // leading zeros equals 22 and is refused all the same, so the length of the text counts and
    // not just its value.
    struct {
        std::vector<std::optional<std::string>> params;
        const char* message;
    } cases[] = {
        {{"tcp"}, "Required \"port\" parameter missing"},
        {{"tcp", "127.0.0.1"}, "Required \"port\" parameter missing"},
        {{"tcp", "127.0.0.1", ""}, "Required \"port\" parameter missing"},
        {{"ssh", "127.0.0.1", "65536"}, "Invalid \"port\" parameter"},
        {{"ssh", "127.0.0.1", "22a"}, "Invalid \"port\" parameter"},
        {{"ssh", "127.0.0.1", "-1"}, "Invalid \"port\" parameter"},
        {{"ssh", "127.0.0.1", "0000000000000000000022"}, "Invalid \"port\" parameter"},
        // The port is checked before the service name.
        {{"SSH", "127.0.0.1", "x"}, "Invalid \"port\" parameter"},
    };
    for (auto handler : {net_tcp_service_item, net_tcp_service_perf_item}) {
        for (auto& c : cases) {
            auto run = run_handler(handler, "net.tcp.service", c.params);
            EXPECT_EQ(run.rc, 1);
            // The message names the service, which every row here has; dereferencing an absent
            // first parameter would be undefined.
            EXPECT_EQ(run.result.message, c.message) << *c.params[0];
        }
    }
}

TEST(ServiceParameters, FailuresWithoutMessage)
{
    // Service names are case-sensitive, which is why "SSH" and "Http" fail. The last row has a
    // valid service and port and fails only for its fourth parameter.
    std::vector<std::vector<std::optional<std::string>>> cases = {
        {}, {std::string()}, {std::nullopt}, {"SSH"}, {"ldap"}, {"Http"}, {"ssh", "", "22", "x"},
    };
    for (auto& params : cases) {
        auto run = run_handler(net_tcp_service_item, "net.tcp.service", params);
        EXPECT_EQ(run.rc, 1);
        EXPECT_EQ(run.result.message, "");
    }
}

TEST(PortParameters, PortIsRequiredAndValid)
{
    // The leading blank in " 80" is not skipped.
    std::vector<std::vector<std::optional<std::string>>> cases = {
        {}, {"127.0.0.1"}, {"127.0.0.1", ""}, {"127.0.0.1", "65536"}, {"127.0.0.1", " 80"},
        {"127.0.0.1", "80", "x"},
    };
    for (auto& params : cases)
        EXPECT_EQ(run_handler(net_tcp_port_item, "net.tcp.port", params).rc, 1);
}

}  // namespace
