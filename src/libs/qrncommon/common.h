#pragma once
// Result codes and product constants shared by every module.

#include <cstdint>

constexpr int SUCCEED = 0;
constexpr int FAIL = -1;
constexpr int NOTSUPPORTED = -2;
constexpr int NETWORK_ERROR = -3;
constexpr int TIMEOUT_ERROR = -4;
constexpr int AGENT_ERROR = -5;
constexpr int GATEWAY_ERROR = -6;
constexpr int CONFIG_ERROR = -7;

// "SUCCEED", "FAIL", ... or "unknown" for any other value.
const char* result_code_name(int code);

constexpr const char* QRN_VERSION = "2.2.9rc1";
constexpr const char* QRN_REVISION = "{QUORIN_REVISION}";
constexpr const char* QRN_RELEASE_DATE = "15 December 2014";
constexpr const char* QRN_NOTSUPPORTED_TEXT = "QRN_NOTSUPPORTED";
