/*
 * Drives the agent's own value buffer through process_value(), the same entry the checks use. A
 * test calls start() first, because SetUp() only picks the refusing port, then fills the buffer
 * with store() and inspects it through buffer() or keys(). The buffer lives in the shared agent
 * state, so TearDown() frees it between tests.
 */
#pragma once
// The fixture of the value buffer tests: a buffer of a chosen size per test,
// uploading to a port where nothing listens unless a test says otherwise.

#include "active_fixtures.h"

#include "quorin_agent/active_checks.h"
#include "quorin_agent/value_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline const char* const SUCCESS_REPLY = R"({"response":"success","info":"processed: 1"})";

class ValueBuffer : public active_config_test {
protected:
    void SetUp() override
    {
        active_config_test::SetUp();
        server_port = refusing_port();
    }
    void TearDown() override
    {
        free_active_metrics();
        active_config_test::TearDown();
    }

    void start(int buffer_size)
    {
        // The size has to be in the configuration before init_active_metrics() sets up the buffer.
        agent_config.buffer_size = buffer_size;
        init_active_metrics();
    }

    value_buffer& buffer() { return active_state().buffer; }

    // A persistent value carries log position 1 and flag 1; an ordinary one a null position and
    // flag 0.
    int store(const std::string& key, bool persistent = false, const char* value = "v")
    {
        const std::uint64_t position = 1;
        return process_value("127.0.0.1", server_port, "unit", key.c_str(), value,
                             persistent ? &position : nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, persistent ? 1 : 0);
    }

    std::vector<std::string> keys()
    {
        std::vector<std::string> out;
        for (int i = 0; i < buffer().count; ++i)
            out.push_back(buffer().elements[static_cast<std::size_t>(i)].key);
        return out;
    }

    unsigned short server_port = 0;
};

inline std::string key_of(int i)
{
    return "k" + std::to_string(i);
}

