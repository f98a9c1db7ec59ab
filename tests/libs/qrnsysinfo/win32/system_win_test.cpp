/*
 * Checks how the Windows version, host name and processor architecture become item values. The
 * uname tests go in two ways: made-up facts are handed straight to describe_windows, while other
 * tests run the whole item on top of get_os_version. That function keeps its record between calls,
 * so a test that changes the registry contents must call forget_os_version first or it reads the
 * old answer. The fixture swaps registry_api for an in-memory registry, filled per test through
 * static maps, and both the maps and the stored record are shared by every test in the process.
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
    const char* name;
    DWORD major, minor, build;
    BYTE product_type;
    // Tells products apart in the 5.x rows, where product_info is 0: VER_SUITE_PERSONAL gives Home
    // Edition and VER_SUITE_DATACENTER gives Datacenter Server.
    WORD suite;
    const wchar_t* service_pack;
    WORD architecture;
    // Edition code for the 6.x rows, for example 0x08 for Datacenter Edition. The 6.4 row has a
    // code and version without a product name, so only "Microsoft Windows" is left.
    DWORD product_info;
    // Separates Server 2003 R2 from Server 2003, which share version 5.2. Server 2012 R2 needs no
    // flag, since its version 6.3 already says so.
    bool r2;
    const char* expected;
};

// The rows also pin which parts drop out and take their space with them: an empty host name, an
// empty service pack, an architecture without a name (OLD) and, for version 10, the whole product
// text (TEN). W64 shows that 5.2 on a workstation is XP Professional x64, not Server 2003.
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
    {"TEN", 10, 0, 19045, VER_NT_WORKSTATION, 0, L"", PROCESSOR_ARCHITECTURE_AMD64, 0x30, false,
     "Windows TEN 10.0.19045 x64"},
};

TEST(SystemUname, DescribesEachProductAsTheTableNamesIt)
{
    for (const auto& c : uname_cases) {
        windows_facts facts;
        facts.version.dwMajorVersion = c.major;
        facts.version.dwMinorVersion = c.minor;
        facts.version.dwBuildNumber = c.build;
        facts.version.dwPlatformId = VER_PLATFORM_WIN32_NT;
        facts.version.wProductType = c.product_type;
        facts.version.wSuiteMask = c.suite;
        // szCSDVersion holds 128 characters. wcsncpy writes at most 127 here and pads shorter
        // texts with zeros, so the last element is never touched.
        wcsncpy(facts.version.szCSDVersion, c.service_pack, 127);
        facts.architecture = c.architecture;
        facts.product_info = c.product_info;
        facts.server_r2 = c.r2;
        EXPECT_EQ(describe_windows(c.name, facts), c.expected);
    }
}

TEST(SystemUname, WineReportsWindows7WithItsBuildAndServicePack)
{
    const OSVERSIONINFOEXW* version = get_os_version();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->dwMajorVersion, 6u);
    EXPECT_EQ(version->dwMinorVersion, 1u);
    item_result result;
    ASSERT_EQ(call_item(system_uname_item, "system.uname", result), 0);
    // The host name is matched loosely as one word without spaces, and both architectures are
    // accepted, because these depend on the machine and the build. The edition after "Windows 7"
    // is left open too.
    EXPECT_TRUE(std::regex_match(result.string_value,
                                 std::regex("Windows [^ ]+ 6\\.1\\.7601 Microsoft Windows 7.* "
                                            "Service Pack 1 x(86|64)")))
        << result.string_value;
    // Equality, not a bit test: the item must set the string and no other kind of value.
    EXPECT_EQ(result.kinds, RESULT_STRING);
}

// Wine's prefix is a Windows 7 one; the registry of later versions (where
// the version, build and product type come from the registry rather than
// GetVersionExW) is shown through the registry table.
struct fake_registry {
    using values = std::map<std::wstring, std::wstring>;
    // Key path to its named values. Tests fill it directly; a path that is absent here is a key
    // that cannot be opened.
    static inline std::map<std::wstring, values> keys;
    // Path behind each handle given out by open, since query receives only the handle. Entries
    // stay after a key is closed; when Windows hands out the same handle value again, the next
    // open overwrites the path.
    static inline std::map<HKEY, std::wstring> opened;

    // The root key and the access rights are ignored, so only the path decides. It must match the
    // table exactly, including case, unlike in the real registry.
    static LONG WINAPI open(HKEY, LPCWSTR path, DWORD, REGSAM, PHKEY out)
    {
        if (keys.count(path) == 0)
            return ERROR_FILE_NOT_FOUND;
        // A real key stands in, so that closing it is harmless.
        const LONG code = RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, out);
        if (code == ERROR_SUCCESS)
            opened[*out] = path;
        return code;
    }

    // Follows the size protocol of RegQueryValueExW: with null data it only reports the size, with
    // a buffer that is too small it reports the size and fails, and otherwise it copies. Every
    // value is served as REG_SZ.
    static LONG WINAPI query(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size)
    {
        const values& found = keys[opened[key]];
        const auto value = found.find(name);
        if (value == found.end())
            return ERROR_FILE_NOT_FOUND;
        // The size is in bytes and includes the terminator: "6.3" is 3 + 1 characters of 2 bytes,
        // so 8.
        const DWORD bytes = static_cast<DWORD>((value->second.size() + 1) * sizeof(wchar_t));
        if (type != nullptr)
            *type = REG_SZ;
        // Nothing is copied in this case; the caller learns the needed size and can retry with a
        // larger buffer.
        if (data != nullptr && *size < bytes) {
            *size = bytes;
            return ERROR_MORE_DATA;
        }
        if (data != nullptr)
            std::memcpy(data, value->second.c_str(), bytes);
        *size = bytes;
        return ERROR_SUCCESS;
    }
};

constexpr const wchar_t* VERSION_KEY = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const wchar_t* OPTIONS_KEY = L"System\\CurrentControlSet\\Control\\ProductOptions";

class OsVersionFromRegistry : public ::testing::Test {
protected:
    OsVersionFromRegistry()
    {
        // Without this, a record stored by an earlier test would be returned and the fake registry
        // never asked.
        forget_os_version();
        fake_registry::keys.clear();
        // Runs after the member `registry` has been built, since members are initialized before
        // the constructor body. The override therefore sees the real table, not the fake one.
        registry_api = {&fake_registry::open, &fake_registry::query};
    }
    // The real registry table comes back with `registry`; the next reader
    // of the record reads the real registry again.
    ~OsVersionFromRegistry() override { forget_os_version(); }
    scoped_override<registry_api_table> registry{registry_api};
};

TEST_F(OsVersionFromRegistry, VersionBuildAndProductTypeOfLaterWindows)
{
    // One text value carries both numbers: "6.3" must be split into major 6 and minor 3.
    fake_registry::keys[VERSION_KEY] = {{L"CurrentVersion", L"6.3"}, {L"CurrentBuildNumber", L"9600"}};
    fake_registry::keys[OPTIONS_KEY] = {{L"ProductType", L"ServerNT"}};
    const OSVERSIONINFOEXW* v = get_os_version();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->dwMajorVersion, 6u);
    EXPECT_EQ(v->dwMinorVersion, 3u);
    EXPECT_EQ(v->dwBuildNumber, 9600u);
    EXPECT_EQ(v->wProductType, VER_NT_SERVER);
    EXPECT_EQ(v->dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    // No CSDVersion value is set above, so its absence is not an error and leaves an empty service
    // pack.
    EXPECT_EQ(v->szCSDVersion[0], L'\0');
    item_result result;
    ASSERT_EQ(call_item(system_uname_item, "system.uname", result), 0);
    EXPECT_TRUE(std::regex_match(result.string_value,
                                 std::regex("Windows [^ ]+ 6\\.3\\.9600 Microsoft Windows Server "
                                            "2012 R2.* x(86|64)")))
        << result.string_value;

    // The 6.3 record is stored by now; unless it is dropped, the new values below would not be
    // read.
    forget_os_version();
    fake_registry::keys[VERSION_KEY] = {{L"CurrentVersion", L"6.2"},
                                        {L"CurrentBuildNumber", L"9200"},
                                        {L"CSDVersion", L"Service Pack 9"}};
    fake_registry::keys[OPTIONS_KEY] = {{L"ProductType", L"LenmanNT"}};
    v = get_os_version();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->wProductType, VER_NT_DOMAIN_CONTROLLER);
    EXPECT_STREQ(v->szCSDVersion, L"Service Pack 9");
    // Only the product type changes for the last part; the 6.2 version key set above stays in
    // place. WinNT means a workstation, so the same version is now named Windows 8 instead of a
    // server product.
    forget_os_version();
    fake_registry::keys[OPTIONS_KEY] = {{L"ProductType", L"WinNT"}};
    ASSERT_EQ(call_item(system_uname_item, "system.uname", result), 0);
    EXPECT_TRUE(std::regex_match(result.string_value,
                                 std::regex("Windows [^ ]+ 6\\.2\\.9200 Microsoft Windows 8.* "
                                            "Service Pack 9 x(86|64)")))
        << result.string_value;
}

TEST_F(OsVersionFromRegistry, Windows7AndEarlierAskGetVersionEx)
{
    // The build of 1 is deliberately different from the host's 7601, so the check below tells
    // which source was used.
    fake_registry::keys[VERSION_KEY] = {{L"CurrentVersion", L"6.1"}, {L"CurrentBuildNumber", L"1"}};
    const OSVERSIONINFOEXW* v = get_os_version();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->dwBuildNumber, 7601u);  // Wine's, not the registry's
}

TEST_F(OsVersionFromRegistry, MissingValuesAndKeys)
{
    item_result result;
    // No version at all: nothing, and system.uname says why.
    EXPECT_EQ(get_os_version(), nullptr);
    EXPECT_NE(call_item(system_uname_item, "system.uname", result), 0);
    EXPECT_EQ(result.message, "Cannot retrieve system version.");
    // The key now exists but lacks CurrentVersion, which counts as a failure just like a missing
    // key. The failed call before it stored nothing, so no forget_os_version is needed in between.
    fake_registry::keys[VERSION_KEY] = {{L"CurrentBuildNumber", L"9200"}};
    EXPECT_EQ(get_os_version(), nullptr);

    // The version read, the build missing: nothing this time; the version
    // stored counts as filled from then on.
    fake_registry::keys[VERSION_KEY] = {{L"CurrentVersion", L"6.2"}};
    fake_registry::keys[OPTIONS_KEY] = {{L"ProductType", L"WinNT"}};
    EXPECT_EQ(get_os_version(), nullptr);
    const OSVERSIONINFOEXW* v = get_os_version();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->dwMinorVersion, 2u);

    // The 6.2 record is stored by now and would otherwise be returned below, hiding the failure.
    forget_os_version();
    // The product type is required: version and build are both readable here, yet without its key
    // the result is null.
    fake_registry::keys.erase(OPTIONS_KEY);
    fake_registry::keys[VERSION_KEY] = {{L"CurrentVersion", L"6.3"}, {L"CurrentBuildNumber", L"9600"}};
    EXPECT_EQ(get_os_version(), nullptr);
}

// Without a parameter, or with an empty one, the item gives the same name. An unknown type, a
// second parameter and a known type in capitals are all refused, so the match is case-sensitive.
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
    // Null means no name is known. Callers have to check for it before using the text.
    EXPECT_EQ(architecture_name(PROCESSOR_ARCHITECTURE_ARM), nullptr);
    item_result result;
    ASSERT_EQ(call_item(system_sw_arch_item, "system.sw.arch", result), 0);
    EXPECT_THAT(result.string_value, ::testing::AnyOf("x86", "x64"));
}

}  // namespace
