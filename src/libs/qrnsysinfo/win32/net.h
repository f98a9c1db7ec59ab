#pragma once
// Network interface items over the IP Helper tables of IPv4. Windows only.

#include "qrnsysinfo/item.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstdint>

// The IP Helper calls whose buffers grow, so that tests can answer
// ERROR_INSUFFICIENT_BUFFER or fail them. iphlpapi.dll is no KnownDLL: it is
// loaded from the system folder on first use; a reset empties the table.
struct iphlp_api_table {
    decltype(&::GetIfTable) GetIfTable;
    decltype(&::GetIpAddrTable) GetIpAddrTable;
    decltype(&::GetTcpTable) GetTcpTable;
    decltype(&::GetIfEntry) GetIfEntry;
};
extern iphlp_api_table iphlp_api;
void reset_iphlp_api();
// Loads the library on first use and fills the members that are none; the
// name of a function still missing (logged), or null.
const char* iphlp_api_missing();

enum class if_direction { in, out, total };

// The counter of one mode ("bytes" when empty or null, "packets", "errors",
// "dropped") of an interface row, summed in 32 bits like the counters
// themselves. false for any other mode.
bool interface_counter(const MIB_IFROW& row, if_direction direction, const char* mode,
                       std::uint32_t& value);

// The row's description bytes as UTF-8 (OEM code page from version 6 on).
std::string interface_description(const MIB_IFROW& row);
