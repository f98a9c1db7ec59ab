#include "threads/symbols.h"

#include "qrnlog/log.h"
#include "support/log_capture.h"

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
    std::string text;
    {
        log_capture log("qrn_symbols_test", level);
        body();
        text = log.text();
    }
    open_log(LOG_TYPE_CONSOLE, LVL_WARNING, nullptr);
    return text;
}

TEST(symbols, kernel32_functions_are_found_and_callable)
{
    resolve_system_functions();
    ASSERT_NE(late_bound_api.GlobalMemoryStatusEx, nullptr);
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx fails unless the caller has set the size of the structure.
    status.dwLength = sizeof(status);
    EXPECT_TRUE(late_bound_api.GlobalMemoryStatusEx(&status));
    EXPECT_GT(status.ullTotalPhys, 0u);
    EXPECT_NE(late_bound_api.GetProcessIoCounters, nullptr);
}

// user32 is loaded by the first call, whether or not the process has it.
TEST(symbols, gui_resources_is_callable_with_or_without_user32)
{
    resolve_system_functions();
    ASSERT_NE(late_bound_api.GetGuiResources, nullptr);
    late_bound_api.GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    EXPECT_NE(GetModuleHandleW(L"user32.dll"), nullptr);
    EXPECT_EQ(user32_api_missing(), nullptr);
    EXPECT_GT(user32_api.GetSystemMetrics(SM_CXSCREEN), -1);
}

// A table of two kernel32 functions, one of which exists nowhere.
struct two_calls {
    decltype(&::GlobalMemoryStatusEx) present;
    decltype(&::GlobalMemoryStatusEx) absent;
};

TEST(symbols, module_not_loaded_leaves_pointers_none)
{
    two_calls table{};
    api_rows rows{"NOT_LOADED.DLL", api_source::loaded,
                  {api_entry("GetPerformanceInfo", table.present)}};
    const char* missing = nullptr;
    const std::string log = logged(LVL_DEBUG, [&] { missing = rows.missing(); });

    EXPECT_STREQ(missing, "GetPerformanceInfo");
    EXPECT_EQ(table.present, nullptr);
    EXPECT_THAT(log, HasSubstr("unable to get handle to NOT_LOADED.DLL"));
    EXPECT_THAT(log, HasSubstr("function GetPerformanceInfo was not found in NOT_LOADED.DLL"));
}

TEST(symbols, a_library_missing_from_the_system_folder_names_its_first_function)
{
    two_calls table{};
    api_rows rows{"qrn_no_such_library.dll", api_source::system32,
                  {api_entry("GlobalMemoryStatusEx", table.present),
                   api_entry("GlobalMemoryStatusEx", table.absent)}};
    EXPECT_STREQ(rows.resolve(), "GlobalMemoryStatusEx");
    EXPECT_EQ(table.present, nullptr);
}

TEST(symbols, missing_symbol_is_a_debug_message_only)
{
    two_calls table{};
    api_rows rows{"KERNEL32.DLL", api_source::loaded,
                  {api_entry("GlobalMemoryStatusEx", table.present),
                   api_entry("NoSuchFunctionAnywhere", table.absent)}};
    const char* missing = nullptr;
    const std::string debug_log = logged(LVL_DEBUG, [&] { missing = rows.resolve(); });
    rows.reset();
    const std::string warning_log = logged(LVL_WARNING, [&] { rows.missing(); });

    EXPECT_STREQ(missing, "NoSuchFunctionAnywhere");
    EXPECT_NE(table.present, nullptr);
    EXPECT_EQ(table.absent, nullptr);
    EXPECT_THAT(debug_log, HasSubstr("unable to resolve symbol 'NoSuchFunctionAnywhere'"));
    EXPECT_THAT(warning_log, Not(HasSubstr("unable to resolve symbol")));
    EXPECT_THAT(warning_log, Not(HasSubstr("was not found")));
}

// A member a test has set stays; one emptied after the lookup stays none (a
// missing function); a reset brings back the initial values.
TEST(symbols, members_set_by_a_test_are_kept_and_reset_restores_the_initial_values)
{
    two_calls table{};
    api_rows rows{"KERNEL32.DLL", api_source::loaded,
                  {api_entry("GlobalMemoryStatusEx", table.present),
                   api_entry("GlobalMemoryStatusEx", table.absent, &::GlobalMemoryStatusEx)}};
    EXPECT_EQ(table.absent, &::GlobalMemoryStatusEx) << "set at construction";

    auto fake = [](LPMEMORYSTATUSEX) WINAPI -> BOOL { return FALSE; };
    table.present = fake;
    EXPECT_EQ(rows.resolve(), nullptr);
    EXPECT_EQ(table.present, static_cast<decltype(table.present)>(fake));

    table.absent = nullptr;
    EXPECT_STREQ(rows.resolve(), "GlobalMemoryStatusEx");

    rows.reset();
    EXPECT_EQ(table.present, nullptr);
    EXPECT_EQ(table.absent, &::GlobalMemoryStatusEx);
    EXPECT_EQ(rows.resolve(), nullptr);
    EXPECT_NE(table.present, nullptr) << "filled by the first lookup after the reset";
}

}  // namespace
