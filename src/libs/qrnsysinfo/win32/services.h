#pragma once
// Service items over the Service Control Manager. Windows only.

#include "qrnsysinfo/item.h"

#include <windows.h>

#include <cstdint>

// The service manager's buffer-growing calls, so that tests can answer
// ERROR_MORE_DATA or ERROR_INSUFFICIENT_BUFFER as often as they like.
struct scm_api_table {
    decltype(&::EnumServicesStatusExW) EnumServicesStatusExW;
    decltype(&::QueryServiceConfigW) QueryServiceConfigW;
};
extern scm_api_table scm_api;
void reset_scm_api();

// service_state's code of a service state: 0 running ... 6 stopped, 7 other.
std::uint64_t service_state_code(DWORD state);
