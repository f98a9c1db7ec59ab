/*
 * Checks the console text that test_item_key prints for one key and print_all_items for the whole
 * registry. Stdout is captured around the call, and the tests with rows of their own compare it
 * with literal lines, so padding, value order and newlines all count. Those rows use
 * value_handler, whose fixed values make the output predictable. With the built-in rows the values
 * depend on the machine, so there only the number and shape of the rows are checked.
 */
#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include <algorithm>

namespace {

// Sets five kinds of value at once, so a single row shows their order and their tags on the line.
int value_handler(const item_request&, item_result& result)
{
    set_result_uint64(result, 7);
    set_result_double(result, 0.25);
    set_result_string(result, "s");
    set_result_text(result, "t");
    set_result_message(result, "m");
    return 0;
}

std::string test_output(const char* key)
{
    testing::internal::CaptureStdout();
    test_item_key(key);
    return testing::internal::GetCapturedStdout();
}

// Pads to 45 columns. The size check is needed because 45 - key.size() is unsigned and would wrap
// to a huge count for a longer key.
std::string padded(const std::string& key)
{
    return key + std::string(key.size() < 45 ? 45 - key.size() : 0, ' ');
}

using ConsoleModes = EngineTest;

TEST_F(ConsoleModes, TestLineFormat)
{
    register_builtin_items();
    add_row("all.kinds", 0, value_handler);
    // Keys on both sides of the column width: 44 characters get one space of padding before the
    // separator, 45 get the separator alone.
    const std::string key45(45, 'k');
    const std::string key44(44, 'k');

    struct {
        std::string key;
        std::string line;
    } cases[] = {
        {"agent.ping", "agent.ping" + std::string(35, ' ') + " [u|1]\n"},
        {"unknown.key", padded("unknown.key") + " [m|QRN_NOTSUPPORTED]\n"},
        {"all.kinds", padded("all.kinds") + " [u|7] [d|0.250000] [s|s] [t|t] [m|m]\n"},
        {key44, key44 + "  [m|QRN_NOTSUPPORTED]\n"},
        {key45, key45 + " [m|QRN_NOTSUPPORTED]\n"},
        {"", " [m|QRN_NOTSUPPORTED]\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test_output(c.key.c_str()), c.line) << c.key;
}

TEST_F(ConsoleModes, PrintModeListsRowsThenAliases)
{
    add_row("first", 0, value_handler);
    add_row("with.sample", KEY_HAS_PARAMS, value_handler, "a,b");
    // An empty sample keeps a row out of the listing, while the missing sample of the next row
    // still prints, as a bare key.
    add_row("__UserPerfCounter", KEY_HAS_PARAMS, value_handler, "");
    add_row("no.sample", KEY_HAS_PARAMS, value_handler);
    // A user parameter's sample_params is its command, never printed.
    add_row("user.cmd", KEY_USER_PARAMETER | KEY_HAS_PARAMS, value_handler, "echo $1");
    // Aliases are listed under their own names after the rows, the one added last coming first.
    alias_add("older", "first");
    alias_add("newer", "with.sample[x]");

    testing::internal::CaptureStdout();
    print_all_items();
    const std::string out = testing::internal::GetCapturedStdout();

    const std::string all = " [u|7] [d|0.250000] [s|s] [t|t] [m|m]\n";
    const std::string expected = padded("first") + all + padded("with.sample[a,b]") + all +
                                 padded("no.sample") + all +
                                 padded("user.cmd") + all +
                                 padded("newer") + all + padded("older") + all;
    EXPECT_EQ(out, expected);
}

TEST_F(ConsoleModes, PrintModeCoversEveryBuiltinButTheCounterRow)
{
    register_builtin_items();
    testing::internal::CaptureStdout();
    print_all_items();
    const std::string out = testing::internal::GetCapturedStdout();
    // A row starts with a key (a lower-case first letter) and a value; a
    // text value may go on over lines of its own (vfs.file.contents of
    // win.ini).
    const std::regex row_start(R"(^[a-z_].* \[[udstm]\|)");
    std::istringstream lines(out);
    int rows = 0;
    for (std::string line; std::getline(lines, line);)
        rows += std::regex_search(line, row_start);
    // The 51 built-in rows less __UserPerfCounter, whose sample is empty.
    EXPECT_EQ(rows, 50);
    EXPECT_EQ(out.find("__UserPerfCounter"), std::string::npos);
    EXPECT_NE(out.find("\nwmi.get[root\\cimv2,select Caption from Win32_OperatingSystem] ["), std::string::npos);
    // The 8 characters of the key and 37 spaces make up the 45 columns.
    EXPECT_NE(out.find("\nservices" + std::string(37, ' ') + " ["), std::string::npos);
    EXPECT_NE(out.find("\nnet.dns[,localhost]"), std::string::npos);
}

}  // namespace
