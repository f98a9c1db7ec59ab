#include "quorin_agent/agent_config.h"

#include "qrnsysinfo/item.h"
#include "support/api_override.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The parser delivers its result in the global active_servers. Clearing it first keeps older
// entries out of the result, and clearing it afterwards keeps this list from counting as active
// checks in a later test.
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
    // An entry without a port gets 10051. Brackets are dropped from the stored host, and the same
    // host on two ports stays two entries.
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

namespace {

struct problem_case {
    const char* name;
    // A plain function pointer, so the lambdas below cannot capture anything and change the
    // configuration only through the globals.
    void (*configure)();
    const char* problem;  // none: the configuration is accepted
};

TEST(AgentConfigProblem, FirstRefusalInOrder)
{
    const problem_case cases[] = {
        {"defaults with a host name", [] {}, nullptr},
        {"no host name", [] { item_config.hostname.reset(); },
         "\"Hostname\" configuration parameter is not defined"},
        {"host name with a character outside the key set", [] { item_config.hostname = "a/b"; },
         "invalid \"Hostname\" configuration parameter: 'a/b'"},
        {"255 characters of metadata are fine",
         [] { agent_config.host_metadata = std::string(255, 'm'); }, nullptr},
        {"256 characters of metadata", [] { agent_config.host_metadata = std::string(256, 'm'); },
         "the value of \"HostMetadata\" configuration parameter cannot be longer than 255 "
         "characters"},
        {"neither passive nor active checks", [] { agent_config.start_agents = 0; },
         "either active or passive checks must be enabled"},
        {"active checks alone",
         [] {
             agent_config.start_agents = 0;
             active_servers.push_back({"127.0.0.1", 10051});
         },
         nullptr},
        {"empty SourceIP", [] { item_config.source_ip = ""; },
         "invalid \"SourceIP\" configuration parameter: ''"},
        {"SourceIP that is a name", [] { item_config.source_ip = "localhost"; },
         "invalid \"SourceIP\" configuration parameter: 'localhost'"},
        {"the host name is checked first",
         [] {
             item_config.hostname.reset();
             item_config.source_ip = "x";
         },
         "\"Hostname\" configuration parameter is not defined"},
    };
    scoped_override saved_servers(active_servers);
    for (const problem_case& c : cases) {
        scoped_override agent(agent_config, agent_settings{});
        scoped_override items(item_config, item_settings{.hostname = "unit"});
        active_servers.clear();
        c.configure();
        const std::optional<std::string> problem = agent_config_problem();
        if (c.problem == nullptr)
            EXPECT_FALSE(problem) << c.name << ": " << problem.value_or("");
        else
            EXPECT_EQ(problem.value_or("(accepted)"), c.problem) << c.name;
    }
}

}  // namespace
