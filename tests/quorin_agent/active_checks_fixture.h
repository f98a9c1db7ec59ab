/*
 * Lets a test feed a server reply through parse and compare the resulting list with one line of
 * text per entry. The base fixture is set up before the list and torn down after it.
 */
#pragma once
// The fixture of the active-check list tests: a fresh list per test, with
// the configuration values back to their defaults.

#include "active_fixtures.h"

#include "quorin_agent/active_checks.h"

#include "qrnsysinfo/item.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class ActiveChecks : public active_config_test {
protected:
    static void SetUpTestSuite()
    {
        // The item registry outlives a single suite, so agent.ping serves as the sign that the
        // built-in items are already registered.
        if (find_item_key("agent.ping") == nullptr)
            register_builtin_items();
    }
    void SetUp() override
    {
        active_config_test::SetUp();
        init_active_metrics();
    }
    void TearDown() override
    {
        free_active_metrics();
        active_config_test::TearDown();
    }

    std::vector<active_metric>& metrics() { return active_state().metrics; }

    // The pointer leads into the vector and is good only until the list grows or is freed.
    const active_metric* find(const std::string& key_orig)
    {
        for (const active_metric& m : metrics()) {
            if (m.key_orig == key_orig)
                return &m;
        }
        return nullptr;
    }

    // key_orig, key, refresh and state of every entry.
    std::vector<std::string> summary()
    {
        std::vector<std::string> out;
        for (const active_metric& m : metrics()) {
            // Any state other than METRIC_ACTIVE shows as disabled. A typical line is
            // "k[{$M}]|k[1]|30|active".
            out.push_back(m.key_orig + "|" + m.key + "|" + std::to_string(m.refresh) +
                          (m.state == METRIC_ACTIVE ? "|active" : "|disabled"));
        }
        return out;
    }

    int parse(const std::string& reply) { return parse_list_of_checks(reply.c_str(), "srv", 10051); }
};

// The data goes in as it is, so the caller supplies the commas between elements; an empty string
// gives an empty list.
inline std::string list_of(const std::string& data)
{
    return R"({"response":"success","data":[)" + data + "]}";
}

