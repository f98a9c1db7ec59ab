// The active check list over a connection: what a refresh does with the
// answers of a scripted server.

#include "active_checks_fixture.h"

#include "support/active_server_win.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

using action = scripted_server::action;
using kind = scripted_server::kind;

TEST_F(ActiveChecks, RefreshOutcomes)
{
    scoped_override timeout(item_config.timeout, 1);
    const std::string good = list_of(R"({"key":"agent.ping","delay":5,"lastlogsize":0,"mtime":0})");
    log_capture log("active_refresh");
    scripted_server server({
        {kind::reply, "not JSON at all"},  // received: counts as a success
        {kind::close, ""},                 // nothing received: a failure
        {kind::stall, ""},                 // nothing within Timeout: still failing
        {kind::reply, good},
    });
    const std::string at = "[127.0.0.1:" + std::to_string(server.port) + "]";

    EXPECT_EQ(refresh_active_checks("127.0.0.1", server.port), SUCCEED);
    EXPECT_TRUE(log.contains("cannot parse list of active checks: "));
    EXPECT_FALSE(log.contains("started to fail"));

    EXPECT_EQ(refresh_active_checks("127.0.0.1", server.port), FAIL);
    EXPECT_EQ(refresh_active_checks("127.0.0.1", server.port), FAIL);
    EXPECT_EQ(log.count("active check configuration update from " + at + " started to fail ("), 1u)
        << log.text();

    EXPECT_EQ(refresh_active_checks("127.0.0.1", server.port), SUCCEED);
    server.join();
    EXPECT_EQ(log.count("active check configuration update from " + at + " is working again"), 1u);
    EXPECT_EQ(summary(), std::vector<std::string>{"agent.ping|agent.ping|5|active"});

    ASSERT_EQ(server.requests.size(), 4u);
    for (const std::string& request : server.requests)
        EXPECT_EQ(request, "{\n\t\"request\":\"active checks\",\n\t\"host\":\"unit\"}");
}

TEST_F(ActiveChecks, RefreshAgainstNobody)
{
    log_capture log("active_refresh_refused");
    const unsigned short port = refusing_port();
    EXPECT_EQ(refresh_active_checks("127.0.0.1", port), FAIL);
    EXPECT_TRUE(log.contains("active check configuration update from [127.0.0.1:" +
                             std::to_string(port) + "] started to fail (cannot connect to"))
        << log.text();
}

}  // namespace
