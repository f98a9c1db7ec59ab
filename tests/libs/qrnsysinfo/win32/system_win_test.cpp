/*
 * Checks how the Windows version record is filled and turned into the text of system.uname, and
 * how the host name and architecture items answer. Made-up facts go straight to describe_windows,
 * while the fixture tests put a registry held in static maps behind registry_api and read it
 * through get_os_version and call_item. get_os_version keeps its record between calls, so a test
 * that changes the registry must call forget_os_version before it reads again, unless the last
 * read failed before a version was stored.
 */
#include "item_call.h"

#include "support/api_override.h"

#include "qrnsysinfo/win32/system.h"
#include "qrnsysinfo/win32/win32_items.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <map>
#include <regex>

namespace {

// Wine shows one host (Windows 7 SP1); the product names of every other
// version come from made-up version records.
struct uname_case {
    // Goes into the text right after "Windows "; an empty name must leave no double space, as the
    // 6.3 row shows with "Windows 6.3.9600".
    const char* name;
    DWORD major, minor, build;
    BYTE product_type;
    WORD suite;
    const wchar_t* service_pack;
    WORD architecture;
    // Decides the edition text of the 6.x and 10.0 rows: 0x08 gives "Datacenter Edition" for both
    // 6.3 and 10.0. A number without a name, such as 0x99, adds nothing. The 5.x rows leave it 0
    // and take their edition from the suite mask and product type.
    DWORD product_info;
    // Set by the S3 row alone, where it turns 5.2 into "Server 2003 R2". The "R2" of Server 2012
    // comes from version 6.3 and needs no flag.
    bool r2;
    const char* expected;
};

// Rows in pairs hold the limits between builds: 21999 and 22000 for Windows 10 and 11, 17762 and
// 17763 for Server 2016 and 2019, 26099 and 26100 for Server 2022 and 2025. Others show what is
// left out when a lookup finds nothing: 6.4 and 10.1 keep only "Microsoft Windows", 11.0 loses
// that as well, and the ARM row ends without an architecture.
const uname_case uname_cases[] = {
    {"WS1", 6, 1, 7601, VER_NT_WORKSTATION, 0, L"Service Pack 1", PROCESSOR_ARCHITECTURE_AMD64, 0x30,
     false, "Windows WS1 6.1.7601 Microsoft Windows 7 Professional Service Pack 1 x64"},
    {"", 6, 3, 9600, VER_NT_SERVER, 0, L"", PROCESSOR_ARCHITECTURE_AMD64, 0x08, false,
     "Windows 6.3.9600 Microsoft Windows Server 2012 R2 Datacenter Edition x64"},
    {"DC", 6, 0, 6002, VER_NT_DOMAIN_CONTROLLER, 0, L"", PROCESSOR_ARCHITECTURE_INTEL, 0x0D, false,
     "Windows DC 6.0.6002 Microsoft Windows Server 2008 Standard Edition (core installation) x86"},
    {"N", 6, 4, 1, VER_NT_WORKSTATION, 0, L"", PROCESSOR_ARCHITECTURE_IA64, 0x99, false,
     "Windows N 6.4.1 Microsoft Windows Intel Itanium-based"},
    {"XP", 5, 1, 2600, VER_NT_WORKSTATION, VER_SUITE_PERSONAL, L"Service Pack 3",
     PROCESSOR_ARCHITECTURE_INTEL, 0, false,
     "Windows XP 5.1.2600 Microsoft Windows XP Home Edition Service Pack 3 x86"},
    {"S3", 5, 2, 3790, VER_NT_SERVER, VER_SUITE_ENTERPRISE, L"", PROCESSOR_ARCHITECTURE_INTEL, 0, true,
     "Windows S3 5.2.3790 Microsoft Windows Server 2003 R2 Enterprise Edition x86"},
    {"W64", 5, 2, 3790, VER_NT_WORKSTATION, 0, L"", PROCESSOR_ARCHITECTURE_AMD64, 0, false,
     "Windows W64 5.2.3790 Microsoft Windows XP Professional x64"},
    {"OLD", 5, 0, 2195, VER_NT_SERVER, VER_SUITE_DATACENTER, L"", 5 /* ARM */, 0, false,
     "Windows OLD 5.0.2195 Microsoft Windows 2000 Datacenter Server"},
    // 10.0 is told apart by its build: Windows 11 from 22000 on, the servers
    // by the first build of each.
    {"TEN", 10, 0, 19045, VER_NT_WORKSTATION, 0, L"", PROCESSOR_ARCHITECTURE_AMD64, 0x30, false,
     "Windows TEN 10.0.19045 Microsoft Windows 10 Professional x64"},
    {"T1", 10, 0, 21999, VER_NT_WORKSTATION, 0, L"", PROCESSOR_ARCHITECTURE_INTEL, 0x65, false,
     "Windows T1 10.0.21999 Microsoft Windows 10 x86"},
    {"E", 10, 0, 22000, VER_NT_WORKSTATION, 0, L"", PROCESSOR_ARCHITECTURE_AMD64, 0x04, false,
     "Windows E 10.0.22000 Microsoft Windows 11 Enterprise Edition x64"},
    {"S16", 10, 0, 14393, VER_NT_SERVER, 0, L"", PROCESSOR_ARCHITECTURE_AMD64, 0x07, false,
     "Windows S16 10.0.14393 Microsoft Windows Server 2016 Standard Edition x64"},
    {"S1709", 10, 0, 17762, VER_NT_SERVER, 0, L"", PROCESSOR_ARCHITECTURE_AMD64, 0, false,
     "Windows S1709 10.0.17762 Microsoft Windows Server 2016 x64"},
    {"S19", 10, 0, 17763, VER_NT_DOMAIN_CONTROLLER, 0, L"", PROCESSOR_ARCHITECTURE_AMD64, 0x08, false,
     "Windows S19 10.0.17763 Microsoft Windows Server 2019 Datacenter Edition x64"},
    {"S22", 10, 0, 20348, VER_NT_SERVER, 0, L"", PROCESSOR_ARCHITECTURE_AMD64, 0x0D, false,
     "Windows S22 10.0.20348 Microsoft Windows Server 2022 Standard Edition (core installation) x64"},
    {"S23", 10, 0, 26099, VER_NT_SERVER, 0, L"", PROCESSOR_ARCHITECTURE_AMD64, 0, false,
     "Windows S23 10.0.26099 Microsoft Windows Server 2022 x64"},
    {"S25", 10, 0, 26100, VER_NT_SERVER, 0, L"", PROCESSOR_ARCHITECTURE_AMD64, 0x08, false,
     "Windows S25 10.0.26100 Microsoft Windows Server 2025 Datacenter Edition x64"},
    {"NEXT", 10, 1, 30000, VER_NT_WORKSTATION, 0, L"", PROCESSOR_ARCHITECTURE_AMD64, 0, false,
     "Windows NEXT 10.1.30000 Microsoft Windows x64"},
    {"ELEVEN", 11, 0, 1, VER_NT_WORKSTATION, 0, L"", PROCESSOR_ARCHITECTURE_AMD64, 0x30, false,
     "Windows ELEVEN 11.0.1 x64"},
};

TEST(SystemUname, DescribesEachProductAsTheTableNamesIt)
{
    for (const auto& c : uname_cases) {
        // A new record for each row, so that a service pack or suite of one row cannot show up in
        // the next.
        windows_facts facts;
        facts.version.dwMajorVersion = c.major;
        facts.version.dwMinorVersion = c.minor;
        facts.version.dwBuildNumber = c.build;
        facts.version.dwPlatformId = VER_PLATFORM_WIN32_NT;
        facts.version.wProductType = c.product_type;
        facts.version.wSuiteMask = c.suite;
        // szCSDVersion holds 128 characters. wcsncpy fills the rest of the 127 with zeros, so an
        // empty service pack gives an empty string.
        wcsncpy(facts.version.szCSDVersion, c.service_pack, 127);
        facts.architecture = c.architecture;
        facts.product_info = c.product_info;
        facts.server_r2 = c.r2;
        EXPECT_EQ(describe_windows(c.name, facts), c.expected);
    }
}

// Runs against the real registry table, unlike the fixture tests below. The host name differs from
// machine to machine, so the pattern takes any run of characters without a space there; the build
// number is checked only through that pattern.
TEST(SystemUname, WineReportsWindows7WithItsBuildAndServicePack)
{
    const OSVERSIONINFOEXW* version = get_os_version();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->dwMajorVersion, 6u);
    EXPECT_EQ(version->dwMinorVersion, 1u);
    item_result result;
    ASSERT_EQ(call_item(system_uname_item, "system.uname", result), 0);
    EXPECT_TRUE(std::regex_match(result.string_value,
                                 std::regex("Windows [^ ]+ 6\\.1\\.7601 Microsoft Windows 7.* "
                                            "Service Pack 1 x(86|64)")))
        << result.string_value;
    EXPECT_EQ(result.kinds, RESULT_STRING);
}

// Wine's prefix is a Windows 7 one; the registry of later versions (where
// the version, build and product type come from the registry rather than
// GetVersionExW) is shown through the registry table.
struct fake_registry {
    using values = std::map<std::wstring, std::wstring>;
    // Text values by key path and name. The maps are static because the registry table holds plain
    // function pointers, which carry no object; the tests therefore share them, and the fixture
    // clears this one and the numbers before each test.
    static inline std::map<std::wstring, values> keys;
    // REG_DWORD values, by key and name.
    static inline std::map<std::wstring, std::map<std::wstring, DWORD>> numbers;
    // The path behind each handle, which is all that query gets. Entries outlive the closing of
    // their handle; when Windows hands out the same handle value again, the next open overwrites
    // the path.
    static inline std::map<HKEY, std::wstring> opened;

    // The root key and access rights are ignored; the path alone decides. A key exists only if it
    // has an entry in keys: values put in numbers alone do not make it open.
    static LONG WINAPI open(HKEY, LPCWSTR path, DWORD, REGSAM, PHKEY out)
    {
        if (keys.count(path) == 0)
            return ERROR_FILE_NOT_FOUND;
        // A real key stands in, so that closing it is harmless.
        const LONG code = RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, out);
        // Only a successful open sets *out, so only then is there a handle to remember.
        if (code == ERROR_SUCCESS)
            opened[*out] = path;
        return code;
    }

    // Answers in the manner of RegQueryValueExW, for callers that first ask for the size and for
    // those that bring a buffer. size must not be null, as it is written on each path that finds
    // the value.
    static LONG WINAPI query(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size)
    {
        const auto& number_values = numbers[opened[key]];
        // Numbers are searched first, so a name present in both maps is answered as REG_DWORD. The
        // text of that name would never be seen.
        if (const auto number = number_values.find(name); number != number_values.end())
            return query_number(number->second, type, data, size);
        const values& found = keys[opened[key]];
        const auto value = found.find(name);
        if (value == found.end())
            return ERROR_FILE_NOT_FOUND;
        // The size is in bytes and counts the closing zero: "6.3" is 4 characters of 2 bytes, so
        // 8.
        const DWORD bytes = static_cast<DWORD>((value->second.size() + 1) * sizeof(wchar_t));
        if (type != nullptr)
            *type = REG_SZ;
        // A short buffer stays untouched and the caller learns the size it needs. A null buffer is
        // no error: it falls through to the success path, which reports the size only.
        if (data != nullptr && *size < bytes) {
            *size = bytes;
            return ERROR_MORE_DATA;
        }
        if (data != nullptr)
            std::memcpy(data, value->second.c_str(), bytes);
        *size = bytes;
        return ERROR_SUCCESS;
    }

    // The same protocol as for text, with a fixed size of 4 bytes.
    static LONG query_number(DWORD value, LPDWORD type, LPBYTE data, LPDWORD size)
    {
        if (type != nullptr)
            *type = REG_DWORD;
        if (data != nullptr && *size < sizeof(value)) {
            *size = sizeof(value);
            return ERROR_MORE_DATA;
        }
        if (data != nullptr)
            std::memcpy(data, &value, sizeof(value));
        *size = sizeof(value);
        return ERROR_SUCCESS;
    }
};

// Lookups in keys are exact, while the real registry ignores case, so these paths must be spelled
// just as the code under test spells them.
constexpr const wchar_t* VERSION_KEY = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const wchar_t* OPTIONS_KEY = L"System\\CurrentControlSet\\Control\\ProductOptions";

// Gives each test an empty fake registry and no stored version record.
class OsVersionFromRegistry : public ::testing::Test {
protected:
    OsVersionFromRegistry()
    {
        // A record left by an earlier test would otherwise be returned without the fake registry
        // being asked.
        forget_os_version();
        fake_registry::keys.clear();
        fake_registry::numbers.clear();
        registry_api = {&fake_registry::open, &fake_registry::query};
    }
    // The real registry table comes back with `registry`; the next reader
    // of the record reads the real registry again.
    ~OsVersionFromRegistry() override { forget_os_version(); }
    // Members are initialised before the constructor's body runs, so this is in place when the
    // body assigns the fake table. It is destroyed after the destructor's body, so the record is
    // forgotten first.
    scoped_override<registry_api_table> registry{registry_api};
};

TEST_F(OsVersionFromRegistry, VersionBuildAndProductTypeOfLaterWindows)
{
    fake_registry::keys[VERSION_KEY] = {{L"CurrentVersion", L"6.3"}, {L"CurrentBuildNumber", L"9600"}};
    // "ServerNT" stands for a server, "LenmanNT" for a domain controller and "WinNT" for a
    // workstation; the three are tried in turn in this test.
    fake_registry::keys[OPTIONS_KEY] = {{L"ProductType", L"ServerNT"}};
    const OSVERSIONINFOEXW* v = get_os_version();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->dwMajorVersion, 6u);
    EXPECT_EQ(v->dwMinorVersion, 3u);
    EXPECT_EQ(v->dwBuildNumber, 9600u);
    EXPECT_EQ(v->wProductType, VER_NT_SERVER);
    EXPECT_EQ(v->dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    // There is no "CSDVersion" value so far. Its absence must give an empty service pack and not
    // make the read fail.
    EXPECT_EQ(v->szCSDVersion[0], L'\0');
    item_result result;
    ASSERT_EQ(call_item(system_uname_item, "system.uname", result), 0);
    EXPECT_TRUE(std::regex_match(result.string_value,
                                 std::regex("Windows [^ ]+ 6\\.3\\.9600 Microsoft Windows Server "
                                            "2012 R2.* x(86|64)")))
        << result.string_value;

    forget_os_version();
    fake_registry::keys[VERSION_KEY] = {{L"CurrentVersion", L"6.2"},
                                        {L"CurrentBuildNumber", L"9200"},
                                        {L"CSDVersion", L"Service Pack 9"}};
    fake_registry::keys[OPTIONS_KEY] = {{L"ProductType", L"LenmanNT"}};
    v = get_os_version();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->wProductType, VER_NT_DOMAIN_CONTROLLER);
    EXPECT_STREQ(v->szCSDVersion, L"Service Pack 9");
    // The version key of the step above stays, so 6.2 and Service Pack 9 appear again. Without
    // this call the stored domain controller record would be described, and the name would be that
    // of a server.
    forget_os_version();
    fake_registry::keys[OPTIONS_KEY] = {{L"ProductType", L"WinNT"}};
    ASSERT_EQ(call_item(system_uname_item, "system.uname", result), 0);
    EXPECT_TRUE(std::regex_match(result.string_value,
                                 std::regex("Windows [^ ]+ 6\\.2\\.9200 Microsoft Windows 8.* "
                                            "Service Pack 9 x(86|64)")))
        << result.string_value;
}

// Windows 10 and 11 report 6.3 in "CurrentVersion" and their true version in
// two numbers; servers are named by their build.
TEST_F(OsVersionFromRegistry, Windows10AndLaterFromTheirVersionNumbers)
{
    struct version_case {
        const wchar_t* build;
        const wchar_t* product_type;
        bool numbers;       // CurrentMajor/MinorVersionNumber present
        const char* expected;  // the start of system.uname after the host name
    };
    // Builds are text, as in the registry. With both numbers present the version is 10.0 in spite
    // of the "6.3" beside them; the last row has none and stays 6.3, which for a workstation is
    // Windows 8.1.
    const version_case cases[] = {
        {L"22631", L"WinNT", true, "10.0.22631 Microsoft Windows 11"},
        {L"19045", L"WinNT", true, "10.0.19045 Microsoft Windows 10"},
        {L"20348", L"ServerNT", true, "10.0.20348 Microsoft Windows Server 2022"},
        {L"17763", L"LenmanNT", true, "10.0.17763 Microsoft Windows Server 2019"},
        {L"9600", L"WinNT", false, "6.3.9600 Microsoft Windows 8.1"},
    };
    for (const auto& c : cases) {
        forget_os_version();
        fake_registry::keys[VERSION_KEY] = {{L"CurrentVersion", L"6.3"}, {L"CurrentBuildNumber", c.build}};
        // The numbers of the row before must go, or the last row would be read as 10.0.9600.
        fake_registry::numbers.clear();
        if (c.numbers)
            fake_registry::numbers[VERSION_KEY] = {{L"CurrentMajorVersionNumber", 10},
                                                   {L"CurrentMinorVersionNumber", 0}};
        fake_registry::keys[OPTIONS_KEY] = {{L"ProductType", c.product_type}};
        item_result result;
        ASSERT_EQ(call_item(system_uname_item, "system.uname", result), 0);
        EXPECT_TRUE(std::regex_match(result.string_value,
                                     std::regex("Windows [^ ]+ " + std::string(c.expected) + ".* x(86|64)")))
            << result.string_value;
    }

    // One number alone, or numbers stored as text, leave "CurrentVersion" in charge.
    forget_os_version();
    // The minor number is here as REG_SZ and the major one below as REG_DWORD. The text does not
    // count as a number, so the pair is incomplete and the version stays 6.3 even with build
    // 22631.
    fake_registry::keys[VERSION_KEY] = {{L"CurrentVersion", L"6.3"},
                                        {L"CurrentBuildNumber", L"22631"},
                                        {L"CurrentMinorVersionNumber", L"0"}};
    fake_registry::numbers[VERSION_KEY] = {{L"CurrentMajorVersionNumber", 10}};
    const OSVERSIONINFOEXW* v = get_os_version();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->dwMajorVersion, 6u);
    EXPECT_EQ(v->dwMinorVersion, 3u);
}

TEST_F(OsVersionFromRegistry, Windows7AndEarlierAskGetVersionEx)
{
    // Build 1 is a marker: seeing 7601 instead proves that the registry's build was not used. No
    // ProductOptions key is set either, so this path does not need one.
    fake_registry::keys[VERSION_KEY] = {{L"CurrentVersion", L"6.1"}, {L"CurrentBuildNumber", L"1"}};
    const OSVERSIONINFOEXW* v = get_os_version();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->dwBuildNumber, 7601u);  // Wine's, not the registry's

    // Wine's registry holds the numbers of Windows 7 too.
    forget_os_version();
    // Having both numbers does not by itself select the registry's build: 6 and 1 still mean
    // Windows 7, and the answer is 7601 again.
    fake_registry::numbers[VERSION_KEY] = {{L"CurrentMajorVersionNumber", 6},
                                           {L"CurrentMinorVersionNumber", 1}};
    v = get_os_version();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->dwBuildNumber, 7601u);
}

// Walks through the points where a read can stop. The first three steps need no forget_os_version
// between them, because a read that ends before the version is known stores nothing.
TEST_F(OsVersionFromRegistry, MissingValuesAndKeys)
{
    item_result result;
    // No version at all: nothing, and system.uname says why.
    EXPECT_EQ(get_os_version(), nullptr);
    EXPECT_NE(call_item(system_uname_item, "system.uname", result), 0);
    EXPECT_EQ(result.message, "Cannot retrieve system version.");
    // Now the key opens, but it holds no "CurrentVersion"; a build alone is not enough.
    fake_registry::keys[VERSION_KEY] = {{L"CurrentBuildNumber", L"9200"}};
    EXPECT_EQ(get_os_version(), nullptr);

    // The version read, the build missing: nothing this time; the version
    // stored counts as filled from then on.
    fake_registry::keys[VERSION_KEY] = {{L"CurrentVersion", L"6.2"}};
    fake_registry::keys[OPTIONS_KEY] = {{L"ProductType", L"WinNT"}};
    EXPECT_EQ(get_os_version(), nullptr);
    // The registry is unchanged since the failed call, yet this one succeeds: it returns the
    // record in which that call had stored 6.2.
    const OSVERSIONINFOEXW* v = get_os_version();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->dwMinorVersion, 2u);

    // Needed because the half-filled 6.2 record would otherwise be returned, and the missing key
    // below would go unnoticed.
    forget_os_version();
    fake_registry::keys.erase(OPTIONS_KEY);
    fake_registry::keys[VERSION_KEY] = {{L"CurrentVersion", L"6.3"}, {L"CurrentBuildNumber", L"9600"}};
    // Version and build are both there, but without the product type no record is given.
    EXPECT_EQ(get_os_version(), nullptr);
}

// No parameter and an empty one both mean the NetBIOS name. It is not compared with the host name,
// since NetBIOS names are cut to 15 characters. Parameters are case-sensitive, so "NETBIOS" is
// refused like an unknown word.
TEST(SystemHostname, NamesAndTheirParameters)
{
    item_result netbios, empty, host;
    ASSERT_EQ(call_item(system_hostname_item, "system.hostname", netbios), 0);
    ASSERT_EQ(call_item(system_hostname_item, "system.hostname[]", empty), 0);
    ASSERT_EQ(call_item(system_hostname_item, "system.hostname[host]", host), 0);
    EXPECT_EQ(netbios.string_value, empty.string_value);
    EXPECT_FALSE(host.string_value.empty());
    item_result bad;
    EXPECT_NE(call_item(system_hostname_item, "system.hostname[dns]", bad), 0);
    EXPECT_NE(call_item(system_hostname_item, "system.hostname[host,x]", bad), 0);
    EXPECT_NE(call_item(system_hostname_item, "system.hostname[NETBIOS]", bad), 0);
}

TEST(SystemArch, NamesAndUnknownArchitectures)
{
    EXPECT_STREQ(architecture_name(PROCESSOR_ARCHITECTURE_INTEL), "x86");
    EXPECT_STREQ(architecture_name(PROCESSOR_ARCHITECTURE_AMD64), "x64");
    EXPECT_STREQ(architecture_name(PROCESSOR_ARCHITECTURE_IA64), "Intel Itanium-based");
    // Null, not an empty string, marks an architecture without a name; a caller must test for it
    // before building text.
    EXPECT_EQ(architecture_name(PROCESSOR_ARCHITECTURE_ARM), nullptr);
    item_result result;
    ASSERT_EQ(call_item(system_sw_arch_item, "system.sw.arch", result), 0);
    // Either name may be right, depending on the machine the test runs on.
    EXPECT_THAT(result.string_value, ::testing::AnyOf("x86", "x64"));
}

}  // namespace
