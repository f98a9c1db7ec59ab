/*
 * Maps the shared result codes to fixed texts for display. The returned pointers are string
 * literals, so callers must not free them.
 */
#include "qrncommon/common.h"

const char* result_code_name(int code)
{
    switch (code) {
    case SUCCEED: return "SUCCEED";
    case FAIL: return "FAIL";
    case NOTSUPPORTED: return "NOTSUPPORTED";
    case NETWORK_ERROR: return "NETWORK_ERROR";
    case TIMEOUT_ERROR: return "TIMEOUT_ERROR";
    case AGENT_ERROR: return "AGENT_ERROR";
    case GATEWAY_ERROR: return "GATEWAY_ERROR";
    case CONFIG_ERROR: return "CONFIG_ERROR";
    default: return "unknown";
    }
}
