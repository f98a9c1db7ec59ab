// The counter path check's own rules, against the model of the system's
// parser, builder and names; natively and under Wine. pdh_ops_win_test.cpp
// runs the same check through PDH's call table.

#include "qrnwin32/counter_path.h"

#include "support/counter_path_model.h"

#include "qrncommon/common.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

class CounterPathCheck : public testing::Test {
protected:
    CounterPathCheck()
    {
        counter_path_model::reset();
        counter_path_model::names = {{2, "System"},
                                     {674, "System Up Time"},
                                     {238, "Процессор"},
                                     {6, "% Processor Time"},
                                     {UINT32_MAX, "Largest"}};
    }
    ~CounterPathCheck() override { counter_path_model::reset(); }

    // The check on a buffer of exactly COUNTER_PATH_SIZE bytes.
    static std::pair<int, std::string> check(const std::string& path)
    {
        auto buffer = std::make_unique<char[]>(COUNTER_PATH_SIZE);
        std::strcpy(buffer.get(), path.c_str());
        const int rc = check_counter_path(buffer.get(), counter_path_model::system);
        return {rc, buffer.get()};
    }
};

TEST_F(CounterPathCheck, NumericObjectsAndCountersBecomeNames)
{
    struct {
        const char* path;
        int rc;
        const char* converted;
    } cases[] = {
        {"\\2\\674", SUCCEED, "\\System\\System Up Time"},
        {"\\2\\Processes", SUCCEED, "\\System\\Processes"},
        {"\\Memory\\674", SUCCEED, "\\Memory\\System Up Time"},
        {"\\\\host\\238(_Total)\\6", SUCCEED, "\\\\host\\Процессор(_Total)\\% Processor Time"},
        {"\\238(top/3#2)\\6", SUCCEED, "\\Процессор(top/3#2)\\% Processor Time"},
        {"\\0002\\674", SUCCEED, "\\System\\System Up Time"},
        {"\\4294967296\\674", SUCCEED, "\\Largest\\System Up Time"},
        {"\\999\\674", SUCCEED, "\\UnknownPerformanceCounter\\System Up Time"},
        // Only digits make a number; instances stay as they are.
        {"\\+2\\674", SUCCEED, "\\+2\\System Up Time"},
        {"\\ 2\\2a", SUCCEED, "\\ 2\\2a"},
        {"\\Name(12)\\Only", SUCCEED, "\\Name(12)\\Only"},
        {"\\２\\674", SUCCEED, "\\２\\System Up Time"},
        {"no path", FAIL, "no path"},
    };
    for (const auto& c : cases) {
        const auto [rc, text] = check(c.path);
        EXPECT_EQ(rc, c.rc) << c.path;
        EXPECT_EQ(text, c.converted) << c.path;
    }
}

TEST_F(CounterPathCheck, PathOfNamesIsNotRebuilt)
{
    EXPECT_EQ(check("\\System\\Processes").first, SUCCEED);
    EXPECT_EQ(counter_path_model::makes, 0);
}

TEST_F(CounterPathCheck, FailedOrOversizedRebuildKeepsTheText)
{
    counter_path_model::names[7001] = std::string(2044, 'n');  // "\" name "\c": 2047 bytes
    counter_path_model::names[7002] = std::string(2045, 'n');
    EXPECT_EQ(check("\\7001\\c"), std::make_pair(SUCCEED, "\\" + std::string(2044, 'n') + "\\c"));
    EXPECT_EQ(check("\\7002\\c"), std::make_pair(FAIL, std::string("\\7002\\c")));
    counter_path_model::make_fails = true;
    EXPECT_EQ(check("\\2\\c"), std::make_pair(FAIL, std::string("\\2\\c")));
}

TEST(CounterIndex, DigitsOnlyAndSaturatedPast32Bits)
{
    struct {
        const char* element;
        std::optional<std::uint32_t> index;
    } cases[] = {
        {"", std::nullopt},          {"0", 0u},
        {"007", 7u},                 {"4294967295", UINT32_MAX},
        {"4294967296", UINT32_MAX},  {"99999999999999999999999999", UINT32_MAX},
        {"12a", std::nullopt},       {"-1", std::nullopt},
        {" 1", std::nullopt},        {"\xef\xbc\x91", std::nullopt},  // fullwidth 1
    };
    for (const auto& c : cases)
        EXPECT_EQ(counter_index(c.element), c.index) << c.element;
}

}  // namespace
