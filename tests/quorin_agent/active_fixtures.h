#pragma once
// Fixtures of the active-check tests: the configuration values these
// modules read. The log capture is in support/log_capture.h, the scripted
// server in support/active_server_win.h.

#include "qrncommon/common.h"
#include "quorin_agent/agent_config.h"
#include "qrnsysinfo/item.h"
#include "qrnlog/log.h"
#include "support/api_override.h"
#include "support/log_capture.h"
#include "support/ports.h"

#include <gtest/gtest.h>

#include <string>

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
