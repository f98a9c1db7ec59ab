#include "quorin_agent/agent_config.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<std::string, int>> servers_of(const char* text)
{
    active_servers.clear();
    parse_active_servers(text);
    std::vector<std::pair<std::string, int>> servers;
    for (const active_server& server : active_servers)
        servers.emplace_back(server.host, server.port);
    active_servers.clear();
    return servers;
}

}  // namespace

TEST(ParseActiveServers, KeepsOrderAndDefaultPort)
{
    using list = std::vector<std::pair<std::string, int>>;
    const std::pair<const char*, list> cases[] = {
        {"127.0.0.1", {{"127.0.0.1", 10051}}},
        {"a.example:10052,b.example", {{"a.example", 10052}, {"b.example", 10051}}},
        // A bracketed address with a port and the bare address are distinct.
        {"[::1]:10052,::1", {{"::1", 10052}, {"::1", 10051}}},
        {"host:10051,host:10052", {{"host", 10051}, {"host", 10052}}},
        {"[fe80::1]", {{"fe80::1", 10051}}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(servers_of(text), expected) << text;
}
