#include "qrnsysinfo/win32/system.h"

#include "qrncommon/handles_win.h"
#include "qrncommon/wide.h"
#include "qrnlog/log.h"
#include "qrnsysinfo/win32/win32_items.h"
#include "threads/symbols.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <optional>
#include <span>

registry_api_table registry_api;

namespace {
api_rows registry_rows{"ADVAPI32.DLL", api_source::loaded,
                       {api_entry("RegOpenKeyExW", registry_api.RegOpenKeyExW, &::RegOpenKeyExW),
                        api_entry("RegQueryValueExW", registry_api.RegQueryValueExW,
                                  &::RegQueryValueExW)}};
}  // namespace

void reset_registry_api()
{
    registry_rows.reset();
}

namespace {

constexpr const char* VERSION_KEY = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const char* PRODUCT_OPTIONS_KEY = "System\\CurrentControlSet\\Control\\ProductOptions";
constexpr DWORD NAME_SIZE = 256;

std::mutex os_version_lock;
// Guarded by os_version_lock while it is filled or cleared. A major version of 0 means not yet
// filled. The fill functions write it directly, so they must run with the lock held.
OSVERSIONINFOEXW os_version{};

// The returned key is empty on failure, and callers must test it before reading values.
unique_hkey open_key(const char* path)
{
    unique_hkey key;
    if (registry_api.RegOpenKeyExW(HKEY_LOCAL_MACHINE, utf8_to_wstring(path).c_str(), 0, KEY_READ, key.put()) !=
        ERROR_SUCCESS) {
        qrn_log(LVL_DEBUG, "failed to open registry key '%s'", path);
        key.reset();
    }
    return key;
}

// A text value, asked first for its size; a value that must be there logs
// its absence.
std::optional<std::wstring> read_text(HKEY key, const char* name, bool required = true)
{
    const std::wstring wide_name = utf8_to_wstring(name);
    DWORD size = 0;
    if (registry_api.RegQueryValueExW(key, wide_name.c_str(), nullptr, nullptr, nullptr, &size) ==
        ERROR_SUCCESS) {
        // The extra character leaves room for a terminator, which a registry string need not have.
        // "7601" stored with its terminator takes 10 bytes, giving 6 characters of room, and the
        // resize below cuts the result to 4.
        std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
        size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        if (registry_api.RegQueryValueExW(key, wide_name.c_str(), nullptr, nullptr,
                             reinterpret_cast<BYTE*>(value.data()), &size) == ERROR_SUCCESS) {
            value.resize(std::wcslen(value.c_str()));
            return value;
        }
    }
    if (required)
        qrn_log(LVL_DEBUG, "failed to read registry value '%s'", name);
    return std::nullopt;
}

// From 6.2 on GetVersionExW reports what the program's manifest allows, so
// the registry holds the true version, build and product type.
bool fill_from_registry(HKEY version_key)
{
    // The service pack text is optional. One character less than the array is copied, so the last
    // one stays zero and ends the text.
    if (auto pack = read_text(version_key, "CSDVersion", false))
        wcsncpy(os_version.szCSDVersion, pack->c_str(), std::size(os_version.szCSDVersion) - 1);
    auto build = read_text(version_key, "CurrentBuildNumber");
    if (!build)
        return false;
    os_version.dwBuildNumber = static_cast<DWORD>(_wtoi(build->c_str()));

    unique_hkey options = open_key(PRODUCT_OPTIONS_KEY);
    if (!options)
        return false;
    auto type = read_text(options.get(), "ProductType");
    if (!type)
        return false;
    // Any other product type leaves the field as it was and does not fail the read.
    if (*type == L"WinNT")
        os_version.wProductType = VER_NT_WORKSTATION;
    else if (*type == L"LenmanNT")
        os_version.wProductType = VER_NT_DOMAIN_CONTROLLER;
    else if (*type == L"ServerNT")
        os_version.wProductType = VER_NT_SERVER;
    os_version.dwPlatformId = VER_PLATFORM_WIN32_NT;
    return true;
}

// A number value; none when it is absent or not a number.
std::optional<DWORD> read_number(HKEY key, const char* name)
{
    DWORD value = 0;
    DWORD type = 0;
    DWORD size = sizeof(value);
    if (registry_api.RegQueryValueExW(key, utf8_to_wstring(name).c_str(), nullptr, &type,
                                      reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(value))
        return std::nullopt;
    return value;
}

bool fill_os_version()
{
    unique_hkey key = open_key(VERSION_KEY);
    if (!key)
        return false;
    auto current = read_text(key.get(), "CurrentVersion");
    if (!current)
        return false;
    os_version.dwOSVersionInfoSize = sizeof(os_version);
    os_version.dwMajorVersion = static_cast<DWORD>(_wtoi(current->c_str()));
    const auto dot = current->find(L'.');
    os_version.dwMinorVersion =
        dot == std::wstring::npos ? 0 : static_cast<DWORD>(_wtoi(current->c_str() + dot + 1));
    // Windows 10 and later keep "CurrentVersion" at 6.3 for old programs and
    // hold their true version in two numbers of its own.
    const auto major = read_number(key.get(), "CurrentMajorVersionNumber");
    const auto minor = read_number(key.get(), "CurrentMinorVersionNumber");
    if (major && minor && *major != 0) {
        os_version.dwMajorVersion = *major;
        os_version.dwMinorVersion = *minor;
    }

    if (os_version.dwMajorVersion < 6 ||
        (os_version.dwMajorVersion == 6 && os_version.dwMinorVersion < 2))
        return GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&os_version)) != 0;
    return fill_from_registry(key.get());
}

// Gives null when the running system does not export the name, so callers must test the result.
// Func has to match the real signature, as nothing checks it. GetModuleHandleW takes no reference,
// so there is nothing to free.
template <typename Func>
Func kernel32_function(const char* name)
{
    return reinterpret_cast<Func>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

// Each text starts with its own space, and an unlisted code gives an empty text, so the result can
// be appended without a test.
const char* product_info_text(DWORD type)
{
    switch (type) {
    case 0x01: return " Ultimate Edition";
    case 0x02: return " Home Basic Edition";
    case 0x03: return " Home Premium Edition";
    case 0x04:
    case 0x0A:
    case 0x0F: return " Enterprise Edition";
    case 0x06: return " Business Edition";
    case 0x07: return " Standard Edition";
    case 0x08: return " Datacenter Edition";
    case 0x09: return " Small Business Server";
    case 0x0B: return " Starter Edition";
    case 0x0C: return " Datacenter Edition (core installation)";
    case 0x0D: return " Standard Edition (core installation)";
    case 0x0E: return " Enterprise Edition (core installation)";
    case 0x11: return " Web Server Edition";
    case 0x12: return " Cluster Server Edition";
    case 0x19: return " Small Business Server Premium Edition";
    case 0x30: return " Professional";
    default: return "";
    }
}

bool has_suite(const OSVERSIONINFOEXW& v, WORD bit)
{
    return (v.wSuiteMask & bit) != 0;
}

// Several suite bits can be set at once and the first match wins, so datacenter must be tested
// before enterprise.
std::string windows_2000(const OSVERSIONINFOEXW& v)
{
    std::string text = " Microsoft Windows 2000";
    if (v.wProductType == VER_NT_WORKSTATION)
        return text + " Professional";
    if (has_suite(v, VER_SUITE_DATACENTER))
        return text + " Datacenter Server";
    if (has_suite(v, VER_SUITE_ENTERPRISE))
        return text + " Advanced Server";
    return text + " Server";
}

// The first fact that holds decides the edition, and Professional is what remains when none does.
std::string windows_xp(const windows_facts& f)
{
    std::string text = " Microsoft Windows XP";
    if (f.media_center)
        return text + " Media Center Edition";
    if (f.starter)
        return text + " Starter Edition";
    if (f.tablet_pc)
        return text + " Tablet PC Edition";
    if (has_suite(f.version, VER_SUITE_PERSONAL))
        return text + " Home Edition";
    return text + " Professional";
}

// Version 5.2 covers both the server releases and the 64-bit XP Professional, so product type and
// architecture are needed to tell them apart. R2 is tested first and wins over the other names.
std::string windows_2003(const windows_facts& f)
{
    const OSVERSIONINFOEXW& v = f.version;
    const bool workstation = v.wProductType == VER_NT_WORKSTATION;
    std::string text = " Microsoft Windows";
    if (f.server_r2)
        text += " Server 2003 R2";
    else if (has_suite(v, VER_SUITE_WH_SERVER))
        text += " Home Server";
    else if (workstation && f.architecture == PROCESSOR_ARCHITECTURE_AMD64)
        text += " XP Professional";
    else
        text += " Server 2003";
    // The edition names below apply to servers only, so a workstation stops here.
    if (workstation)
        return text;
    if (has_suite(v, VER_SUITE_COMPUTE_SERVER))
        return text + " Compute Cluster Edition";
    if (has_suite(v, VER_SUITE_DATACENTER))
        return text + " Datacenter Edition";
    if (has_suite(v, VER_SUITE_ENTERPRISE))
        return text + " Enterprise Edition";
    if (has_suite(v, VER_SUITE_BLADE))
        return text + " Web Edition";
    return text + " Standard Edition";
}

std::string windows_6(const windows_facts& f)
{
    // Both arrays are indexed by the minor version and must keep the same length, because the
    // bound is checked against this one only. Minor version 1 gives " 7" or " Server 2008 R2";
    // from 4 on no release name is added.
    static const char* const workstations[] = {" Vista", " 7", " 8", " 8.1"};
    static const char* const servers[] = {" Server 2008", " Server 2008 R2", " Server 2012",
                                          " Server 2012 R2"};
    const OSVERSIONINFOEXW& v = f.version;
    std::string text = " Microsoft Windows";
    if (v.dwMinorVersion < std::size(workstations))
        text += (v.wProductType == VER_NT_WORKSTATION ? workstations : servers)[v.dwMinorVersion];
    return text + product_info_text(f.product_info);
}

// Windows 10, 11 and their servers all report 10.0; the build tells them apart.
const char* windows_10_name(const OSVERSIONINFOEXW& v)
{
    struct named_build {
        DWORD first_build;
        const char* name;
    };
    static const named_build workstations[] = {{22000, " 11"}, {0, " 10"}};
    static const named_build servers[] = {
        {26100, " Server 2025"}, {20348, " Server 2022"}, {17763, " Server 2019"}, {0, " Server 2016"}};
    const bool workstation = v.wProductType == VER_NT_WORKSTATION;
    for (const named_build& b : workstation ? std::span<const named_build>(workstations)
                                            : std::span<const named_build>(servers)) {
        if (v.dwBuildNumber >= b.first_build)
            return b.name;
    }
    return "";
}

std::string windows_10(const windows_facts& f)
{
    std::string text = " Microsoft Windows";
    if (f.version.dwMinorVersion == 0)
        text += windows_10_name(f.version);
    return text + product_info_text(f.product_info);
}

std::string product_text(const windows_facts& f)
{
    const OSVERSIONINFOEXW& v = f.version;
    if (v.dwPlatformId != VER_PLATFORM_WIN32_NT)
        return "";
    if (v.dwMajorVersion == 5 && v.dwMinorVersion == 0)
        return windows_2000(v);
    if (v.dwMajorVersion == 5 && v.dwMinorVersion == 1)
        return windows_xp(f);
    if (v.dwMajorVersion == 5 && v.dwMinorVersion == 2)
        return windows_2003(f);
    if (v.dwMajorVersion == 6)
        return windows_6(f);
    if (v.dwMajorVersion == 10)
        return windows_10(f);
    return "";
}

// GetSystemMetrics, with user32 loaded at the first call; 0 without it.
int system_metric(int index)
{
    return user32_api_missing() == nullptr ? user32_api.GetSystemMetrics(index) : 0;
}

windows_facts read_facts(const OSVERSIONINFOEXW& version)
{
    windows_facts facts;
    facts.version = version;
    SYSTEM_INFO info{};
    get_native_system_info(&info);
    facts.architecture = info.wProcessorArchitecture;
    // Only the XP and 2003 editions are told by system metrics.
    if (version.dwMajorVersion == 5) {
        facts.media_center = system_metric(SM_MEDIACENTER) != 0;
        facts.starter = system_metric(SM_STARTER) != 0;
        facts.tablet_pc = system_metric(SM_TABLETPC) != 0;
        facts.server_r2 = system_metric(SM_SERVERR2) != 0;
    }
    if (version.dwMajorVersion >= 6) {
        using product_info_func = BOOL(WINAPI*)(DWORD, DWORD, DWORD, DWORD, PDWORD);
        static const auto product_info = kernel32_function<product_info_func>("GetProductInfo");
        if (product_info != nullptr)
            product_info(version.dwMajorVersion, version.dwMinorVersion, 0, 0, &facts.product_info);
    }
    return facts;
}

// A failure gives an empty name, which describe_windows leaves out, so the description does not
// fail for want of a name. netbios_name fails instead.
std::string computer_name()
{
    wchar_t name[NAME_SIZE];
    DWORD size = NAME_SIZE;
    if (!GetComputerNameW(name, &size))
        return "";
    return wstring_to_utf8(name);
}

int netbios_name(item_result& result)
{
    wchar_t name[NAME_SIZE];
    DWORD size = NAME_SIZE;
    if (!GetComputerNameW(name, &size)) {
        qrn_log(LVL_ERROR, "GetComputerName() failed: %s", system_error_text(GetLastError()));
        return 1;
    }
    set_result_string(result, wstring_to_utf8(name));
    return 0;
}

int host_name(item_result& result)
{
    WSADATA data;
    // WSAStartup returns its error code directly, since WSAGetLastError cannot be relied on before
    // Winsock has started. After a failed start no WSACleanup is due, hence the early return.
    if (const int code = WSAStartup(MAKEWORD(2, 2), &data); code != 0) {
        qrn_log(LVL_ERROR, "WSAStartup() failed: %s", system_error_text(code));
        return 1;
    }
    char name[NAME_SIZE];
    int code = 1;
    if (gethostname(name, sizeof(name)) != 0) {
        // The error must be fetched before WSACleanup, after which WSAGetLastError no longer
        // works.
        qrn_log(LVL_ERROR, "gethostname() failed: %s", system_error_text(WSAGetLastError()));
    } else {
        set_result_string(result, name);
        code = 0;
    }
    // Balances the successful WSAStartup whether or not the name was found.
    WSACleanup();
    return code;
}

}  // namespace

// Null means that this call could not fill the record. Otherwise the pointer refers to the shared
// record itself, not to a copy, and is read after the lock has been released.
const OSVERSIONINFOEXW* get_os_version()
{
    // Listener threads may ask at the same time; the record is written once.
    std::lock_guard<std::mutex> hold(os_version_lock);
    // A registry read that failed part way keeps the version it stored: the
    // record counts as filled from the next call on.
    if (os_version.dwMajorVersion != 0 || fill_os_version())
        return &os_version;
    return nullptr;
}

// Clearing the major version makes the next get_os_version read everything again. Pointers handed
// out earlier see the cleared record, so this must not run while one is in use.
void forget_os_version()
{
    std::lock_guard<std::mutex> hold(os_version_lock);
    os_version = OSVERSIONINFOEXW{};
}

void get_native_system_info(SYSTEM_INFO* info)
{
    using native_info_func = void(WINAPI*)(LPSYSTEM_INFO);
    // GetSystemInfo describes the emulated x86 processor to a 32-bit program on 64-bit Windows,
    // while GetNativeSystemInfo gives the real one. The plain call serves only where the native
    // one is missing.
    static const auto native = kernel32_function<native_info_func>("GetNativeSystemInfo");
    if (native != nullptr)
        native(info);
    else
        GetSystemInfo(info);
}

// Null stands for an architecture without a name here: system_sw_arch_item then fails, while
// describe_windows leaves the part out.
const char* architecture_name(WORD architecture)
{
    switch (architecture) {
    case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
    case PROCESSOR_ARCHITECTURE_IA64: return "Intel Itanium-based";
    case PROCESSOR_ARCHITECTURE_AMD64: return "x64";
    default: return nullptr;
    }
}

// Each part brings its own leading space, so a missing part leaves no gap. Name PC1, version
// 6.1.7601, a workstation with product code 0x30, Service Pack 1 and an AMD64 processor give
// "Windows PC1 6.1.7601 Microsoft Windows 7 Professional Service Pack 1 x64".
std::string describe_windows(const std::string& name, const windows_facts& facts)
{
    const OSVERSIONINFOEXW& v = facts.version;
    std::string text = "Windows";
    if (!name.empty())
        text += " " + name;
    // Three numbers of at most 11 characters, one space, two dots and the terminator need 37
    // bytes, so the text always fits.
    char numbers[48];
    std::snprintf(numbers, sizeof(numbers), " %d.%d.%d", static_cast<int>(v.dwMajorVersion),
                  static_cast<int>(v.dwMinorVersion), static_cast<int>(v.dwBuildNumber));
    text += numbers;
    text += product_text(facts);
    if (v.szCSDVersion[0] != L'\0')
        text += " " + wstring_to_utf8(v.szCSDVersion);
    if (const char* arch = architecture_name(facts.architecture))
        text += std::string(" ") + arch;
    return text;
}

int system_sw_arch_item(const item_request&, item_result& result)
{
    SYSTEM_INFO info{};
    get_native_system_info(&info);
    const char* name = architecture_name(info.wProcessorArchitecture);
    if (name == nullptr)
        return 1;
    set_result_string(result, name);
    return 0;
}

int system_uname_item(const item_request&, item_result& result)
{
    const std::string name = computer_name();
    const OSVERSIONINFOEXW* version = get_os_version();
    // Without a version there is nothing to describe, so the item fails with a message, unlike a
    // missing computer name.
    if (version == nullptr) {
        set_result_message(result, "Cannot retrieve system version.");
        return 1;
    }
    set_result_string(result, describe_windows(name, read_facts(*version)));
    return 0;
}

// The optional type picks the source: netbios, also the default, asks GetComputerNameW, and host
// asks Winsock. The two names can differ, as a NetBIOS name is limited to 15 characters. Any other
// word fails.
int system_hostname_item(const item_request& request, item_result& result)
{
    if (request.param_count() > 1)
        return 1;
    const char* type = request_param(request, 0);
    if (param_is_empty(type) || std::strcmp(type, "netbios") == 0)
        return netbios_name(result);
    if (std::strcmp(type, "host") == 0)
        return host_name(result);
    return 1;
}
