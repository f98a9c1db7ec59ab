#pragma once
// The host's identity: the operating-system version record (also read by the
// interface items to choose the code page of descriptions) and the pieces of
// system.uname that tests can drive with made-up hosts. Windows only.

#include <windows.h>

#include <string>

// The registry calls of the version record, so that tests can show it the
// registry of another Windows version.
struct registry_api_table {
    decltype(&::RegOpenKeyExW) RegOpenKeyExW;
    decltype(&::RegQueryValueExW) RegQueryValueExW;
};
extern registry_api_table registry_api;
void reset_registry_api();

// The process-wide version record, filled on first use from the registry and
// GetVersionExW; null when the registry cannot be read. Safe from any thread.
const OSVERSIONINFOEXW* get_os_version();
// Empties the record, so that the next use reads the registry again.
void forget_os_version();

// GetNativeSystemInfo when kernel32 has it, else GetSystemInfo: a 32-bit
// agent on 64-bit Windows sees the x64 architecture.
void get_native_system_info(SYSTEM_INFO* info);

// Everything system.uname reads about the host besides its name.
struct windows_facts {
    OSVERSIONINFOEXW version{};
    WORD architecture = PROCESSOR_ARCHITECTURE_INTEL;
    DWORD product_info = 0;  // GetProductInfo's type; 0 when unknown
    bool media_center = false;
    bool starter = false;
    bool tablet_pc = false;
    bool server_r2 = false;
};

// "Windows[ <name>] <major>.<minor>.<build>" with the product, the service
// pack and the architecture appended.
std::string describe_windows(const std::string& computer_name, const windows_facts& facts);

// The architecture name ("x86", "x64", "Intel Itanium-based"), or null.
const char* architecture_name(WORD architecture);
