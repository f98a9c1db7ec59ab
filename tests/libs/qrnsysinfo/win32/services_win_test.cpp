/*
 * Tests the service items against Wine's own services and against a fake enumeration placed in
 * scm_api. The services() helper runs a key and returns the listed names, one per line, or "0"
 * when there are none. The ServicesPaged tests first take that list from the real function, then
 * replace the function or make it fail and compare the new list with the first. The fake's
 * switches are static, so the fixture resets them around each test.
 */
#include "item_call.h"

#include "support/api_override.h"
#include "qrnsysinfo/win32/services.h"
#include "qrnsysinfo/win32/win32_items.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Wine's services (RpcSs runs, Spooler is demand-started) drive the
// enumeration. The black-box tests install services named qrnwi... in the
// same prefix while these run: they are left out of the comparisons.
std::string services(const char* key = "services")
{
    item_result result;
    EXPECT_EQ(call_item(services_item, key, result), 0) << key;
    EXPECT_EQ(result.kinds, RESULT_STRING);
    // Returned before the loop, which would add a line end to it and turn it into "0\n".
    if (result.string_value == "0")
        return "0";
    std::string kept;
    std::istringstream lines(result.string_value);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("qrnwi", 0) != 0)
            kept += line + "\n";
    return kept.empty() ? "0" : kept;
}

TEST(ServiceState, CodesOfTheStates)
{
    // The system's states run from 1 to 7, so 0 and 8 lie just outside on either side; both get
    // the code for an unknown state, 7.
    const std::pair<DWORD, std::uint64_t> codes[] = {
        {SERVICE_RUNNING, 0},       {SERVICE_PAUSED, 1},           {SERVICE_START_PENDING, 2},
        {SERVICE_PAUSE_PENDING, 3}, {SERVICE_CONTINUE_PENDING, 4}, {SERVICE_STOP_PENDING, 5},
        {SERVICE_STOPPED, 6},       {0, 7},                        {8, 7}};
    for (const auto& [state, code] : codes)
        EXPECT_EQ(service_state_code(state), code) << state;
}

TEST(ServiceState, ByServiceNameDisplayNameAndNeither)
{
    item_result by_name, by_display, none, bad;
    ASSERT_EQ(call_item(service_state_item, "service_state[RpcSs]", by_name), 0);
    EXPECT_EQ(by_name.uint_value, 0u);
    // The service manager finds key names ignoring case; display names go
    // through GetServiceKeyNameW.
    ASSERT_EQ(call_item(service_state_item, "service_state[Remote Procedure Call (RPC)]", by_display), 0);
    EXPECT_EQ(by_display.uint_value, 0u);
    // An unknown name is a valid question with the answer 255, not an error. Only a missing, empty
    // or surplus parameter fails the item.
    ASSERT_EQ(call_item(service_state_item, "service_state[no such service]", none), 0);
    EXPECT_EQ(none.uint_value, 255u);
    EXPECT_NE(call_item(service_state_item, "service_state", bad), 0);
    EXPECT_NE(call_item(service_state_item, "service_state[]", bad), 0);
    EXPECT_NE(call_item(service_state_item, "service_state[RpcSs,x]", bad), 0);
}

TEST(Services, FiltersAndTheirBadValues)
{
    const std::string all = services();
    EXPECT_THAT(all, ::testing::HasSubstr("RpcSs\n"));
    // A filter that is left out, empty or "all" must select the same services.
    EXPECT_EQ(all, services("services[all,all]"));
    EXPECT_EQ(all, services("services[,,]"));
    EXPECT_THAT(services("services[,running]"), ::testing::HasSubstr("RpcSs\n"));
    EXPECT_THAT(services("services[,started]"), ::testing::HasSubstr("RpcSs\n"));
    EXPECT_THAT(services("services[,stopped]"), ::testing::Not(::testing::HasSubstr("RpcSs\n")));
    EXPECT_THAT(services("services[,,RpcSs]"), ::testing::Not(::testing::HasSubstr("RpcSs\n")));
    // The exclusion list is matched whole and case-sensitively.
    EXPECT_THAT(services("services[,,\"rpcss,Rpc\"]"), ::testing::HasSubstr("RpcSs\n"));
    EXPECT_EQ(services("services[,paused]"), "0");
    item_result bad;
    for (const char* key : {"services[auto]", "services[,run]", "services[all,all,,x]",
                            "services[Automatic]"})
        EXPECT_NE(call_item(services_item, key, bad), 0) << key;
}

// Names of every service, to exclude them all.
std::string comma_list(std::string lines)
{
    // The last line end becomes a comma as well: "A\nB\n" gives "A,B,", so the exclusion list ends
    // with an empty name.
    for (char& c : lines)
        if (c == '\n')
            c = ',';
    return lines;
}

TEST(Services, EverythingExcludedAnswersZero)
{
    // The quotes keep the commas inside one parameter; without them each name would count as a
    // parameter of its own.
    const std::string key = "services[,,\"" + comma_list(services()) + "\"]";
    EXPECT_EQ(services(key.c_str()), "0");
}

// A fake enumeration in front of the real one: it can ask for more room
// several times, hand out entries one at a time, and add a service that is
// gone by the time it is opened.
struct paged_enumeration {
    static inline decltype(&::EnumServicesStatusExW) real = nullptr;
    static inline int extra_size_answers = 0;
    static inline bool one_at_a_time = false;
    static inline bool add_vanished = false;
    static inline bool stall = false;
    static inline int calls = 0;
    // Filled at the first call that finds it empty and kept after that, so all pages of one
    // listing come from the same snapshot. Tests clear it to have it read again.
    static inline std::vector<std::wstring> names;

    static void load(SC_HANDLE manager)
    {
        names.clear();
        DWORD needed = 0, count = 0, resume = 0;
        real(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0, &needed,
             &count, &resume, nullptr);
        std::vector<unsigned char> buffer(needed);
        ASSERT_TRUE(real(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL,
                         buffer.data(), needed, &needed, &count, &resume, nullptr));
        auto* entries = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
        for (DWORD i = 0; i < count; ++i)
            names.emplace_back(entries[i].lpServiceName);
        // The made-up name goes second, with real services after it, so a listing that stopped at
        // the service it cannot open would come out too short.
        if (add_vanished)
            names.insert(names.begin() + 1, L"qrn-removed-meanwhile");
    }

    static BOOL WINAPI call(SC_HANDLE manager, SC_ENUM_TYPE, DWORD, DWORD, LPBYTE buffer, DWORD size,
                            LPDWORD needed, LPDWORD count, LPDWORD resume, LPCWSTR)
    {
        ++calls;
        if (*resume == 0 && names.empty())
            load(manager);
        // One record and 64 characters of two bytes for its name, which is the step by which text
        // advances below.
        constexpr DWORD entry_size = sizeof(ENUM_SERVICE_STATUS_PROCESSW) + 128;
        *count = 0;
        // After the size query this asks for exactly the size it was given and hands out nothing.
        // A caller that waits for progress would loop forever.
        if (stall) {
            *needed = size == 0 ? entry_size : size;
            SetLastError(ERROR_MORE_DATA);
            return FALSE;
        }
        // The size query has no room for an entry, so it is refused in any case and uses up one
        // answer. With 0 or 1 the caller is therefore refused once, with 5 five times, and each
        // time asked for one entry more than it offered.
        if (extra_size_answers > 0 || size < entry_size) {
            --extra_size_answers;
            *needed = size + entry_size;
            SetLastError(ERROR_MORE_DATA);
            return FALSE;
        }
        // Records fill the front of the buffer and the names follow behind the last of them, so
        // the number that fits must be known before the first name is written.
        const DWORD fit = one_at_a_time ? 1 : size / entry_size;
        auto* entries = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSW*>(buffer);
        auto* text = reinterpret_cast<wchar_t*>(buffer + fit * sizeof(ENUM_SERVICE_STATUS_PROCESSW));
        while (*count < fit && *resume < names.size()) {
            const std::wstring& name = names[*resume];
            wcsncpy(text, name.c_str(), 63);
            text[63] = L'\0';
            entries[*count] = {};
            entries[*count].lpServiceName = text;
            entries[*count].lpDisplayName = text;
            text += 64;
            ++*count;
            // The caller hands this position back with the next call, and the listing goes on from
            // there.
            ++*resume;
        }
        *needed = *resume < names.size() ? entry_size : 0;
        // TRUE marks the last page. Before that the call reports ERROR_MORE_DATA although it did
        // deliver entries, so the caller must use them and come back for the rest.
        if (*needed == 0)
            return TRUE;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
};

class ServicesPaged : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Taken while the real function is still in the table; this is what each test compares
        // with.
        expected = services();
        paged_enumeration::real = scm_api.EnumServicesStatusExW;
        paged_enumeration::names.clear();
        paged_enumeration::calls = 0;
    }
    std::string expected;
    // Holds a copy of the whole table and puts it back at the end, which is why the tests can
    // assign to scm_api directly.
    scoped_override<scm_api_table> saved{scm_api};
    scoped_override<decltype(paged_enumeration::extra_size_answers)> extra{
        paged_enumeration::extra_size_answers, 0};
    scoped_override<bool> paged{paged_enumeration::one_at_a_time, false};
    scoped_override<bool> vanished{paged_enumeration::add_vanished, false};
    scoped_override<bool> stall{paged_enumeration::stall, false};
};

TEST_F(ServicesPaged, ManyRequestsForMoreRoomAndOneEntryPerCall)
{
    scm_api.EnumServicesStatusExW = &paged_enumeration::call;
    for (int answers : {0, 1, 5}) {
        paged_enumeration::extra_size_answers = answers;
        paged_enumeration::names.clear();
        EXPECT_EQ(services(), expected) << answers;
    }
    paged_enumeration::one_at_a_time = true;
    paged_enumeration::names.clear();
    EXPECT_EQ(services(), expected);
}

TEST_F(ServicesPaged, ServiceRemovedBetweenListingAndQuerying)
{
    scm_api.EnumServicesStatusExW = &paged_enumeration::call;
    paged_enumeration::add_vanished = true;
    // The fake lists one service more than exists; opening it fails, and it must drop out without
    // taking others along.
    EXPECT_EQ(services(), expected);
    EXPECT_THAT(services(), ::testing::Not(::testing::HasSubstr("qrn-removed")));
}

TEST_F(ServicesPaged, EnumerationThatMakesNoProgressEnds)
{
    scm_api.EnumServicesStatusExW = &paged_enumeration::call;
    paged_enumeration::stall = true;
    EXPECT_EQ(services(), "0");
    // One call asks for the size and one brings neither entries nor a larger size; there must not
    // be a third.
    EXPECT_EQ(paged_enumeration::calls, 2);
}

TEST_F(ServicesPaged, EnumerationErrorKeepsWhatWasListed)
{
    {
        fault_plan plan = fault_plan::persistent(1, ERROR_ACCESS_DENIED);
        fault_injection<&scm_api, &scm_api_table::EnumServicesStatusExW> fail(plan);
        EXPECT_EQ(services(), "0");
    }
    // The size query, one entry, then an error.
    scm_api.EnumServicesStatusExW = &paged_enumeration::call;
    paged_enumeration::one_at_a_time = true;
    fault_plan plan = fault_plan::persistent(3, ERROR_ACCESS_DENIED);
    // Put in after the fake, so that calls 1 and 2 still reach it and only the third fails. The
    // one entry delivered by then is the first line of the expected list.
    fault_injection<&scm_api, &scm_api_table::EnumServicesStatusExW> fail(plan);
    EXPECT_EQ(services(), expected.substr(0, expected.find('\n') + 1));
}

// QueryServiceConfigW's size query must answer ERROR_INSUFFICIENT_BUFFER:
// any other answer makes the service fail a start-type filter, and with no
// such filter the configuration is not asked for.
TEST_F(ServicesPaged, StartTypeQueryAnsweredOtherwise)
{
    fault_plan plan = fault_plan::persistent(1, ERROR_ACCESS_DENIED);
    fault_injection<&scm_api, &scm_api_table::QueryServiceConfigW> fail(plan);
    EXPECT_EQ(services("services[automatic]"), "0");
    EXPECT_EQ(services("services[manual]"), "0");
    // The count so far, all from the two filtered requests. It must not move during the unfiltered
    // one, which has no need of the start type.
    const unsigned queried = plan.calls;
    EXPECT_GT(queried, 0u);
    EXPECT_EQ(services(), expected);
    EXPECT_EQ(plan.calls, queried);
}

}  // namespace
