#pragma once
// A clean registry, alias list and configuration for each test.

#include "qrncommon/alias.h"
#include "qrnsysinfo/item.h"
#include "support/api_override.h"

#include <gtest/gtest.h>

#include <string>

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static void reset()
    {
        free_item_keys();
        alias_free_all();
    }

    scoped_override<item_settings> settings_{item_config, item_settings{}};

    static void add_row(const char* key, std::uint32_t flags, item_handler handler,
                        const char* sample = nullptr)
    {
        metric_entry entry;
        entry.key = key;
        entry.flags = flags;
        entry.handler = handler;
        // A null sample leaves sample_params unset, which the listing treats differently from an
        // empty string.
        if (sample)
            entry.sample_params = sample;
        std::string error;
        // ASSERT_EQ leaves only add_row, so the calling test is marked as failed but runs on.
        ASSERT_EQ(add_item_key(entry, error), 0) << error;
    }
};
