/*
 * Checks the Windows side of the logger, with the event log API replaced by a fake that records
 * its calls. Through the eventlog_api table, open_log, qrn_log and close_log reach fake_eventlog,
 * and the tests then inspect the registered names, closed handles and reported events. The records
 * are static and the log is process-wide, so eventlog_test clears the former before a test and
 * resets the latter after it. The remaining tests use the real system to look up message texts,
 * both in the program's own message table and for system error codes.
 */
#include "qrnlog/eventlog_win.h"
#include "qrnlog/log.h"

#include "qrncommon/console.h"
#include "qrnlog/event_source.h"
#include "support/api_override.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Holds copies of the strings, since the pointers handed to the report call need not outlive it.
struct reported_event {
    HANDLE source;
    WORD type;
    WORD category;
    DWORD id;
    std::vector<std::wstring> strings;
};

// Wine's event log stores nothing, so a fake records what would be reported.
struct fake_eventlog {
    // The API table takes plain function pointers without an object, so the records have to be
    // static.
    static inline std::vector<std::wstring> registered;
    static inline std::vector<HANDLE> deregistered;
    static inline std::vector<reported_event> events;
    // Serves only for comparison; the fake never looks behind it.
    static inline HANDLE const handle = reinterpret_cast<HANDLE>(0x5150);

    static HANDLE WINAPI register_source(LPCWSTR /*server*/, LPCWSTR name)
    {
        registered.emplace_back(name);
        return handle;
    }
    static BOOL WINAPI report(HANDLE source, WORD type, WORD category, DWORD id, PSID /*user*/,
                              WORD count, DWORD /*size*/, LPCWSTR* strings, LPVOID /*data*/)
    {
        events.push_back({source, type, category, id, {strings, strings + count}});
        return TRUE;
    }
    static BOOL WINAPI deregister(HANDLE source)
    {
        deregistered.push_back(source);
        return TRUE;
    }
};

class eventlog_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_eventlog::registered.clear();
        fake_eventlog::deregistered.clear();
        fake_eventlog::events.clear();
    }
    void TearDown() override
    {
        // The overrides are members and still in place during TearDown, so this close reaches the
        // fake and not the real API.
        close_log();
        open_log(LOG_TYPE_CONSOLE, LVL_WARNING, nullptr);
    }

    scoped_override<eventlog_api_table> api_{
        eventlog_api, {fake_eventlog::register_source, fake_eventlog::report,
                       fake_eventlog::deregister}};
    // A test below writes another name into this global buffer, and the test expecting the plain
    // name relies on that change not outlasting its own test.
    scoped_override<decltype(agent_event_source)> source_{agent_event_source};
};

// The first insertion string of an event, for example "[12]: " for thread 12.
std::wstring thread_text()
{
    return L"[" + std::to_wstring(qrn_thread_id()) + L"]: ";
}

TEST_F(eventlog_test, registers_under_the_event_source_name)
{
    open_log(LOG_TYPE_EVENTLOG, LVL_WARNING, nullptr);
    close_log();

    // No message was logged, so registration comes from opening alone, and closing gives back that
    // same handle once.
    EXPECT_THAT(fake_eventlog::registered, ElementsAre(L"Quorin Agent"));
    EXPECT_THAT(fake_eventlog::deregistered, ElementsAre(fake_eventlog::handle));
}

TEST_F(eventlog_test, file_type_without_path_uses_the_event_log)
{
    // The name has to be in place before open_log, which registers the source.
    std::strcpy(agent_event_source, "Quorin Agent [host1]");
    open_log(LOG_TYPE_FILE, LVL_WARNING, "");
    qrn_log(LVL_WARNING, "w");

    EXPECT_THAT(fake_eventlog::registered, ElementsAre(L"Quorin Agent [host1]"));
    EXPECT_EQ(fake_eventlog::events.size(), 1u);
}

struct type_case {
    int level;
    WORD type;
};

// Adds the level table to the fake event log set up by eventlog_test.
class eventlog_type_test : public eventlog_test, public ::testing::WithParamInterface<type_case> {};

TEST_P(eventlog_type_test, reports_event_1_with_type_by_level_and_two_strings)
{
    open_log(LOG_TYPE_EVENTLOG, LVL_DEBUG, nullptr);
    // The two bytes \xc3\xa9 are one UTF-8 letter and must arrive as the single wide character
    // U+00E9, which shows the text is converted and not widened byte by byte.
    qrn_log(GetParam().level, "disk %s full \xc3\xa9", "C:");

    ASSERT_EQ(fake_eventlog::events.size(), 1u);
    const reported_event& event = fake_eventlog::events[0];
    EXPECT_EQ(event.source, fake_eventlog::handle);
    EXPECT_EQ(event.type, GetParam().type);
    EXPECT_EQ(event.category, 0);
    EXPECT_EQ(event.id, 1u);
    EXPECT_THAT(event.strings, ElementsAre(thread_text(), L"disk C: full \u00e9"));
}

// Five levels map onto three event types: critical shares the error type with error, and debug
// shares the information type with information.
INSTANTIATE_TEST_SUITE_P(levels, eventlog_type_test,
                         ::testing::Values(type_case{LVL_CRITICAL, EVENTLOG_ERROR_TYPE},
                                           type_case{LVL_ERROR, EVENTLOG_ERROR_TYPE},
                                           type_case{LVL_WARNING, EVENTLOG_WARNING_TYPE},
                                           type_case{LVL_DEBUG, EVENTLOG_INFORMATION_TYPE},
                                           type_case{LVL_INFORMATION,
                                                     EVENTLOG_INFORMATION_TYPE}));

TEST_F(eventlog_test, filters_by_level_and_cuts_long_messages)
{
    open_log(LOG_TYPE_EVENTLOG, LVL_ERROR, nullptr);
    qrn_log(LVL_WARNING, "dropped");
    const std::string big(70000, 'm');
    qrn_log(LVL_ERROR, "%s", big.c_str());

    ASSERT_EQ(fake_eventlog::events.size(), 1u);
    // strings[1] is the message and strings[0] the thread part, so the cut at 65535 applies to the
    // message alone.
    EXPECT_EQ(fake_eventlog::events[0].strings[1].size(), 65535u);
}

TEST_F(eventlog_test, nothing_reaches_the_event_source_after_close)
{
    open_log(LOG_TYPE_EVENTLOG, LVL_WARNING, nullptr);
    close_log();
    ::testing::internal::CaptureStderr();
    qrn_log(LVL_ERROR, "late");
    const std::string err = ::testing::internal::GetCapturedStderr();

    // After closing, the message goes to stderr with the console label instead of to a handle that
    // was already given back.
    EXPECT_TRUE(fake_eventlog::events.empty());
    EXPECT_THAT(err, ::testing::HasSubstr("Error: late"));
}

// The program's message table renders event 1 from its two insertion strings.
TEST(message_table, event_1_joins_its_two_strings)
{
    wchar_t* text = nullptr;
    DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>(L"[12]:"),
                           reinterpret_cast<DWORD_PTR>(L"agent started")};
    // A null module name means the running program, so its own message table is read. With
    // ALLOCATE_BUFFER the address of the pointer is passed in place of a buffer, and
    // ARGUMENT_ARRAY makes the last argument a plain array.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
            FORMAT_MESSAGE_ARGUMENT_ARRAY,
        GetModuleHandleW(nullptr), 1, 0, reinterpret_cast<LPWSTR>(&text), 0,
        reinterpret_cast<va_list*>(inserts));
    // Stops here on failure, because text would then still be null and could not be turned into a
    // string.
    ASSERT_NE(length, 0u) << GetLastError();
    EXPECT_EQ(std::wstring(text), L"[12]: agent started\r\n");
    LocalFree(text);
}

TEST(error_text, system_error_text_has_code_and_stripped_text)
{
    const std::string text = system_error_text(ERROR_ACCESS_DENIED);
    EXPECT_THAT(text, StartsWith("[0x00000005] "));
    // The prefix is 13 characters long, so anything above that proves a text follows. Its wording
    // depends on the system language and is not compared.
    EXPECT_GT(text.size(), 13u);
    EXPECT_EQ(text.find_last_not_of("\r\n "), text.size() - 1) << text;
}

TEST(error_text, unknown_system_code_says_so)
{
    // The second number, the reason for the failed lookup, may be any eight hex digits.
    const std::regex expected(R"(\[0x2000FFFF\] unable to find message text \[0x[0-9A-F]{8}\])");
    EXPECT_TRUE(std::regex_match(std::string(system_error_text(0x2000FFFF)), expected));
}

TEST(error_text, module_error_text_reads_the_module_message_table)
{
    char name[MAX_PATH];
    GetModuleFileNameA(nullptr, name, MAX_PATH);
    // The placeholders come back unexpanded, since no insertion strings are supplied for them.
    EXPECT_EQ(std::string(module_error_text(1, name)), "[0x00000001] %1 %2");
}

// The texts are handed out as pointers; another thread's call must not
// rewrite the text this thread still holds.
TEST(error_text, each_thread_keeps_its_own_text)
{
    const char* mine = system_error_text(ERROR_ACCESS_DENIED);
    const char* my_module_text = module_error_text(1, "NO_SUCH_MODULE.DLL");
    // Both copies are made before the other thread starts, and that thread asks for different
    // codes, so a shared buffer would show up as a changed text.
    const std::string expected = mine;
    const std::string expected_module = my_module_text;
    std::thread other([] {
        system_error_text(ERROR_FILE_NOT_FOUND);
        module_error_text(2, "NO_SUCH_MODULE.DLL");
    });
    other.join();
    EXPECT_EQ(std::string(mine), expected);
    EXPECT_EQ(std::string(my_module_text), expected_module);
}

TEST(error_text, module_error_text_without_the_module_gives_the_reason)
{
    // Copies the system text into a string before module_error_text is called, so the expected
    // value cannot change with that call.
    const std::string expected = std::string("[0x00000001] unable to find message text: ") +
                                 system_error_text(ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(std::string(module_error_text(1, "NO_SUCH_MODULE.DLL")), expected);
}

}  // namespace
