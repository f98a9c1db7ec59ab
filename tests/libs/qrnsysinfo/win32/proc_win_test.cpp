#include "item_call.h"

#include "support/api_override.h"
#include "qrnsysinfo/win32/proc.h"
#include "qrnsysinfo/win32/win32_items.h"
#include "threads/symbols.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string own_name()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text = path;
    text = text.substr(text.find_last_of(L"\\/") + 1);
    return std::string(text.begin(), text.end());
}

double proc_info(const std::string& params)
{
    item_result result;
    const std::string key = "proc_info[" + params + "]";
    EXPECT_EQ(call_item(proc_info_item, key.c_str(), result), 0) << key;
    EXPECT_EQ(result.kinds, RESULT_DOUBLE);
    return result.double_value;
}

std::uint64_t proc_num(const std::string& params)
{
    item_result result;
    const std::string key = "proc.num[" + params + "]";
    EXPECT_EQ(call_item(proc_num_item, key.c_str(), result), 0) << key;
    return result.uint_value;
}

struct combine_case {
    proc_combine type;
    std::vector<double> values;
    double expected;
};

// 1024 and 2048 bytes of page file are 1.0 and 2.0 kilobytes.
const combine_case combine_cases[] = {
    {proc_combine::sum, {1.0, 2.0}, 3.0},
    {proc_combine::avg, {1.0, 2.0}, 1.5},
    {proc_combine::avg, {3.0, 3.0, 6.0}, 4.0},
    {proc_combine::min, {5.0, 0.0, 9.0}, 0.0},
    {proc_combine::min, {5.0, 7.0}, 5.0},
    {proc_combine::max, {-1.0, -3.0}, -1.0},
    {proc_combine::max, {2.0, 8.0, 4.0}, 8.0},
    {proc_combine::sum, {}, 0.0},
};

TEST(ProcInfoCombine, RunningMinMaxMeanAndSum)
{
    for (const auto& c : combine_cases) {
        double value = 0.0;
        for (std::size_t n = 0; n < c.values.size(); ++n)
            value = combine_values(c.type, value, n, c.values[n]);
        EXPECT_DOUBLE_EQ(value, c.expected);
    }
}

// Wine answers 0 for every I/O counter and GUI resource: these fakes give
// the values a Windows host would, through the late-bound entries.
BOOL WINAPI fake_io(HANDLE, PIO_COUNTERS c)
{
    c->ReadOperationCount = 3;
    c->WriteOperationCount = 5;
    c->OtherOperationCount = 7;
    c->ReadTransferCount = 0x100000000ull;  // past 32 bits
    c->WriteTransferCount = 0xFFFFFFFFFFFFFFFFull;  // read as a signed value
    c->OtherTransferCount = 11;
    return TRUE;
}

DWORD WINAPI fake_gui(HANDLE, DWORD flags)
{
    return flags == GR_GDIOBJECTS ? 42 : 0xFFFFFFFFu;
}

TEST(ProcInfo, CountersWineShowsAsZero)
{
    scoped_override io(late_bound_api.GetProcessIoCounters, &fake_io);
    scoped_override gui(late_bound_api.GetGuiResources, &fake_gui);
    const std::string me = own_name();
    EXPECT_EQ(proc_info(me + ",io_read_op,sum"), 3.0);
    EXPECT_EQ(proc_info(me + ",io_write_op"), 5.0);
    EXPECT_EQ(proc_info(me + ",io_other_op,max"), 7.0);
    EXPECT_EQ(proc_info(me + ",io_read_b,min"), 4294967296.0);
    EXPECT_EQ(proc_info(me + ",io_write_b"), -1.0);
    EXPECT_EQ(proc_info(me + ",io_other_b"), 11.0);
    EXPECT_EQ(proc_info(me + ",gdiobj"), 42.0);
    // 32-bit counts are unsigned.
    EXPECT_EQ(proc_info(me + ",userobj"), 4294967295.0);
}

TEST(ProcInfo, MissingLateBoundFunctionFailsItsAttributes)
{
    scoped_override io(late_bound_api.GetProcessIoCounters, nullptr);
    scoped_override gui(late_bound_api.GetGuiResources, nullptr);
    const std::string me = own_name();
    item_result result;
    for (const char* attribute : {"gdiobj", "userobj", "io_read_b", "io_other_op"}) {
        const std::string key = "proc_info[" + me + "," + attribute + "]";
        EXPECT_NE(call_item(proc_info_item, key.c_str(), result), 0) << key;
    }
    // With no matching process nothing is read, so nothing is missing.
    EXPECT_EQ(proc_info("no-such-process.exe,gdiobj"), 0.0);
    EXPECT_GT(proc_info(me + ",wkset"), 0.0);
}

TEST(ProcInfo, MemoryAndTimesOfThisProcess)
{
    const std::string me = own_name();
    PROCESS_MEMORY_COUNTERS counters{};
    ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)));
    const double wkset = proc_info(me + ",wkset,max");
    // The working set moves a little between the two readings.
    EXPECT_NEAR(wkset, counters.WorkingSetSize / 1024.0, 4096.0);
    // One process: its sum is its mean (the test's own heap may grow a page meanwhile).
    EXPECT_NEAR(proc_info(me + ",vmsize,sum"), proc_info(me + ",vmsize,avg"), 256.0);
    // Wine counts no page faults: the attribute is read, its value is 0.
    EXPECT_EQ(proc_info(me + ",pf"), static_cast<double>(counters.PageFaultCount));
    volatile double spin = 0;
    for (int i = 0; i < 30000000; ++i)
        spin = spin + i;
    EXPECT_GT(proc_info(me + ",utime") + proc_info(me + ",ktime"), 0.0);
    for (const char* type : {"min", "max", "avg", "sum", ""})
        EXPECT_EQ(proc_info(std::string("no-such-process.exe,vmsize,") + type), 0.0);
}

TEST(ProcInfo, BadParameters)
{
    item_result result;
    for (const char* key : {"proc_info", "proc_info[]", "proc_info[,wkset]", "proc_info[a.exe,WKSET]",
                            "proc_info[a.exe,wkset,mean]", "proc_info[a.exe,wkset,avg,x]",
                            "proc_info[a.exe,handles]"})
        EXPECT_NE(call_item(proc_info_item, key, result), 0) << key;
    EXPECT_NE(call_item(proc_num_item, "proc.num[a,b,c]", result), 0);
}

std::string current_user()
{
    wchar_t name[256];
    DWORD size = 256;
    GetUserNameW(name, &size);
    std::wstring text = name;
    return std::string(text.begin(), text.end());
}

TEST(ProcNum, NameAndOwnerFilters)
{
    const std::string me = own_name();
    std::string upper = me;
    for (char& c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(proc_num(me), 1u);
    EXPECT_EQ(proc_num(upper), 1u);
    EXPECT_EQ(proc_num(me + "," + current_user()), 1u);
    EXPECT_EQ(proc_num(me + ",nosuchuser"), 0u);
    // Every process of the prefix runs as the same user under Wine.
    EXPECT_GE(proc_num(""), 1u);
    EXPECT_GE(proc_num("," + current_user()), 1u);
    EXPECT_EQ(proc_num("no-such-process.exe"), 0u);
}

// The owner's size query must answer ERROR_INSUFFICIENT_BUFFER; anything
// else makes the owner unknown, and the process is not counted.
TEST(ProcNum, OwnerSizeQueryAnsweredOtherwise)
{
    fault_plan plan = fault_plan::persistent(1, ERROR_ACCESS_DENIED);
    fault_injection<&proc_api, &proc_api_table::GetTokenInformation> fail(plan);
    EXPECT_EQ(proc_num(own_name() + "," + current_user()), 0u);
    EXPECT_EQ(proc_num(own_name()), 1u);
}

// A child that ends between the enumeration and the reading of its name.
HANDLE child_process = nullptr;
DWORD child_id = 0;
decltype(&::OpenProcess) real_open = nullptr;

HANDLE WINAPI open_then_end_child(DWORD access, BOOL inherit, DWORD id)
{
    HANDLE handle = real_open(access, inherit, id);
    if (id == child_id) {
        TerminateProcess(child_process, 0);
        WaitForSingleObject(child_process, 10000);
    }
    return handle;
}

TEST(ProcNum, ProcessThatExitsDuringEnumeration)
{
    // A copy of cmd.exe under a name of its own (other tests start cmd.exe
    // meanwhile) waits for input on the pipe we hold. Without a console of
    // its own, so that no console host outlives it holding our output.
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    const std::string name = "qrnchild" + std::to_string(GetCurrentProcessId()) + ".exe";
    const std::wstring path = folder + std::wstring(name.begin(), name.end());
    ASSERT_TRUE(CopyFileW(L"C:\\windows\\system32\\cmd.exe", path.c_str(), FALSE));
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE read_end, write_end;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
    SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW start{};
    start.cb = sizeof(start);
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = read_end;
    PROCESS_INFORMATION info{};
    std::wstring command = L"\"" + path + L"\" /q";
    ASSERT_TRUE(CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE,
                               DETACHED_PROCESS, nullptr, nullptr, &start, &info));
    CloseHandle(read_end);
    child_process = info.hProcess;
    child_id = info.dwProcessId;
    EXPECT_EQ(proc_num(name), 1u);
    {
        real_open = proc_api.OpenProcess;
        scoped_override open(proc_api.OpenProcess, &open_then_end_child);
        EXPECT_EQ(proc_num(name), 0u);
        EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_OBJECT_0);
    }
    EXPECT_EQ(proc_info(name + ",wkset,sum"), 0.0);
    CloseHandle(write_end);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    DeleteFileW(path.c_str());
}

TEST(ProcNum, EnumerationThatFailsFailsTheItems)
{
    fault_plan plan = fault_plan::persistent(1, ERROR_ACCESS_DENIED);
    fault_injection<&proc_api, &proc_api_table::EnumProcesses> fail(plan);
    item_result result;
    EXPECT_NE(call_item(proc_num_item, "proc.num[]", result), 0);
    EXPECT_NE(call_item(proc_info_item, "proc_info[a.exe]", result), 0);
}

}  // namespace
