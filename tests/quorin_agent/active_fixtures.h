#pragma once
// Fixtures of the active-check tests: the log captured in a file and the
// configuration values these modules read. The scripted server is in
// support/active_server_win.h.

#include "qrncommon/common.h"
#include "quorin_agent/agent_config.h"
#include "qrnsysinfo/item.h"
#include "qrnlog/log.h"
#include "support/api_override.h"
#include "support/ports.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

// Sends the log to a file of its own for the lifetime of the object.
class log_capture {
public:
    explicit log_capture(const char* name) : path_(std::string(name) + ".log")
    {
        std::remove(path_.c_str());
        open_log(LOG_TYPE_FILE, LVL_DEBUG, path_.c_str());
    }
    ~log_capture()
    {
        close_log();
        std::remove(path_.c_str());
    }
    std::string text() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool contains(const std::string& fragment) const
    {
        return text().find(fragment) != std::string::npos;
    }
    std::size_t count(const std::string& fragment) const
    {
        const std::string all = text();
        std::size_t n = 0;
        for (std::size_t at = all.find(fragment); at != std::string::npos;
             at = all.find(fragment, at + fragment.size()))
            ++n;
        return n;
    }

private:
    std::string path_;
};

// The configuration values of the active checks, back to their defaults
// around every test.
class active_config_test : public ::testing::Test {
protected:
    void SetUp() override {}
    void TearDown() override {}

private:
    scoped_override<agent_settings> agent_{agent_config, agent_settings{}};
    scoped_override<item_settings> items_{item_config, item_settings{.hostname = "unit"}};
    scoped_override<log_settings> log_{log_config, log_settings{.log_file_size = 0}};
};
