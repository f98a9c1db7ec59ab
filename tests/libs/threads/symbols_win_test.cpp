#include "threads/symbols.h"

#include "qrnlog/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the body with the log in a file at the given level; returns the file.
template <typename Body>
std::string logged(int level, Body body)
{
    const auto path = std::filesystem::temp_directory_path() / "qrn_symbols_test.log";
    std::filesystem::remove(path);
    open_log(LOG_TYPE_FILE, level, path.string().c_str());
    body();
    close_log();
    open_log(LOG_TYPE_CONSOLE, LVL_WARNING, nullptr);
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    in.close();
    std::filesystem::remove(path);
    return text.str();
}

TEST(symbols, kernel32_functions_are_found_and_callable)
{
    resolve_system_functions();
    ASSERT_NE(late_bound_api.GlobalMemoryStatusEx, nullptr);
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    EXPECT_TRUE(late_bound_api.GlobalMemoryStatusEx(&status));
    EXPECT_GT(status.ullTotalPhys, 0u);
    EXPECT_NE(late_bound_api.GetProcessIoCounters, nullptr);
}

TEST(symbols, module_not_loaded_leaves_pointers_none)
{
    late_bound_function functions[] = {{"GetPerformanceInfo", nullptr}};
    std::size_t found = 1;
    const std::string log = logged(LVL_DEBUG, [&] {
        found = resolve_module_functions("NOT_LOADED.DLL", functions, std::size(functions));
    });

    EXPECT_EQ(found, 0u);
    EXPECT_EQ(functions[0].found, nullptr);
    EXPECT_THAT(log, HasSubstr("unable to get handle to NOT_LOADED.DLL"));
}

TEST(symbols, missing_symbol_is_a_debug_message_only)
{
    late_bound_function functions[] = {{"GlobalMemoryStatusEx", nullptr},
                                       {"NoSuchFunctionAnywhere", nullptr}};
    const std::string debug_log = logged(LVL_DEBUG, [&] {
        EXPECT_EQ(resolve_module_functions("KERNEL32.DLL", functions, std::size(functions)), 1u);
    });
    const std::string warning_log = logged(LVL_WARNING, [&] {
        resolve_module_functions("KERNEL32.DLL", functions, std::size(functions));
    });

    EXPECT_NE(functions[0].found, nullptr);
    EXPECT_EQ(functions[1].found, nullptr);
    EXPECT_THAT(debug_log, HasSubstr("unable to resolve symbol 'NoSuchFunctionAnywhere'"));
    EXPECT_THAT(warning_log, Not(HasSubstr("unable to resolve symbol")));
}

}  // namespace
