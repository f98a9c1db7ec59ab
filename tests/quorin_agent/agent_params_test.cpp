/*
 * Checks the sample configuration text that agent_config_sample produces against the parameter
 * table that parses it. The text, as produced or edited, goes through a temporary file into
 * parse_config_level, and the settings that come out are compared with freshly constructed ones.
 * The searches and edits depend on the layout of the sample: CRLF line ends, a "### Name" heading
 * and a "# Name=value" line per parameter.
 */
#include "quorin_agent/agent_params.h"

#include "qrncommon/common.h"
#include "qrnconf/cfg_edit.h"

#include <gtest/gtest.h>

#include "support/temp_path.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string sample_text()
{
    std::string sample;
    std::string error;
    // A fatal ASSERT needs a function returning void, so a failure is recorded here and the caller
    // goes on with whatever text there is.
    EXPECT_EQ(agent_config_sample(sample, error), SUCCEED) << error;
    return sample;
}

// Reads a configuration text with the agent's own table, strictly, into
// fresh settings.
struct read_back {
    // The table is built on this object's targets, so the settings have to live in the same struct
    // as the result a test inspects after the parse.
    config_scratch settings;
    int result = FAIL;
    std::string error;

    explicit read_back(const std::string& text)
    {
        const fs::path path = unique_temp_path("qrn_agent_params_test.conf");
        // Binary mode keeps the CRLF pairs as they are. The unnamed stream is closed at the end of
        // the statement, so the file is complete before the parser opens it.
        std::ofstream(path, std::ios::binary) << text;
        const std::vector<config_param> table = agent_config_table(settings.targets());
        result = parse_config_level(path.string().c_str(), table.data(), 0, 0, 1, error);
        fs::remove(path);
    }
};

// The sample with the "# Name=value" line of every parameter that has a
// default turned into an active line.
std::string with_defaults_uncommented(std::string sample)
{
    config_scratch settings;
    for (const config_param& row : agent_config_table(settings.targets())) {
        if (row.name == nullptr)
            break;
        // The leading line break ties the match to the start of a line, and the "=" keeps one name
        // from matching a longer one: "# Server=" does not match "# ServerActive=".
        const std::size_t at = sample.find(std::string("\r\n# ") + row.name + "=");
        // The offset skips the four characters of CRLF, "#" and space, then the name and the "=".
        // For ListenPort that is at + 15, the "1" of 10050. A '\r' there means that no default is
        // shown, and the line stays a comment.
        if (at != std::string::npos && sample[at + 4 + std::strlen(row.name) + 1] != '\r')
            sample.erase(at + 2, 2);
    }
    return sample;
}

TEST(AgentSample, DocumentsEveryParameterOnce)
{
    const std::string sample = sample_text();
    config_scratch settings;
    std::set<std::string> names;
    for (const config_param& row : agent_config_table(settings.targets())) {
        if (row.name == nullptr)
            break;
        names.insert(row.name);
        const std::string heading = std::string("\r\n### ") + row.name + "\r\n";
        const std::size_t at = sample.find(heading);
        ASSERT_NE(at, std::string::npos) << row.name;
        // Searching again from at + 1 finds a second heading of the same name, if there is one.
        EXPECT_EQ(sample.find(heading, at + 1), std::string::npos) << row.name;
        EXPECT_NE(sample.find(std::string("\r\n# ") + row.name + "=", at), std::string::npos)
            << row.name;
    }
    // Names repeated in the table would collapse in the set. A parameter added to the table or
    // taken from it has to change this number too.
    EXPECT_EQ(names.size(), 35u);
}

TEST(AgentSample, ReadsAsDefaultsWithOnlyServerSet)
{
    read_back got(sample_text());
    ASSERT_EQ(got.result, SUCCEED) << got.error;
    const agent_settings defaults;
    EXPECT_EQ(got.settings.agent.server, std::optional<std::string>("127.0.0.1"));
    EXPECT_FALSE(got.settings.items.hostname.has_value());
    EXPECT_FALSE(got.settings.server_active.has_value());
    EXPECT_EQ(got.settings.agent.listen_port, defaults.listen_port);
    EXPECT_EQ(got.settings.agent.start_agents, defaults.start_agents);
}

// The defaults shown are the agent's real ones, and in range: a file with
// all of them set reads to exactly the settings of a file with none.
TEST(AgentSample, ShownDefaultsAreTheRealOnes)
{
    const std::string uncommented = with_defaults_uncommented(sample_text());
    // Without this check the comparison below would also pass if no line had been uncommented,
    // since it would then compare defaults with defaults.
    ASSERT_NE(uncommented.find("\r\nListenPort=10050\r\n"), std::string::npos) << uncommented;
    read_back got(uncommented);
    ASSERT_EQ(got.result, SUCCEED) << got.error;
    const config_scratch d;
    const config_scratch& s = got.settings;
    // The tuples hold references and are compared in one go, so a failure does not name the field
    // that differs.
    EXPECT_EQ(std::tie(s.agent.buffer_size, s.agent.buffer_send, s.log.log_file_size,
                       s.items.timeout, s.agent.listen_port, s.log.debug_level,
                       s.agent.start_agents, s.agent.refresh_active_checks,
                       s.agent.max_lines_per_second, s.agent.allow_root,
                       s.items.enable_remote_commands, s.items.log_remote_commands,
                       s.items.unsafe_user_parameters),
              std::tie(d.agent.buffer_size, d.agent.buffer_send, d.log.log_file_size,
                       d.items.timeout, d.agent.listen_port, d.log.debug_level,
                       d.agent.start_agents, d.agent.refresh_active_checks,
                       d.agent.max_lines_per_second, d.agent.allow_root,
                       d.items.enable_remote_commands, d.items.log_remote_commands,
                       d.items.unsafe_user_parameters));
}

TEST(AgentSample, SetValuesReadBack)
{
    std::string text = sample_text();
    set_config_text_value(text, "ListenPort", "20000");
    set_config_text_value(text, "Server", "10.0.0.1,10.0.0.2");
    set_config_text_value(text, "Hostname", "db 01");
    read_back got(text);
    ASSERT_EQ(got.result, SUCCEED) << got.error;
    EXPECT_EQ(got.settings.agent.listen_port, 20000);
    EXPECT_EQ(got.settings.agent.server, std::optional<std::string>("10.0.0.1,10.0.0.2"));
    EXPECT_EQ(got.settings.items.hostname, std::optional<std::string>("db 01"));
    // The edit leaves the commented default in place and puts the active line directly below it.
    EXPECT_NE(text.find("# ListenPort=10050\r\nListenPort=20000\r\n"), std::string::npos);
}

}  // namespace
