// The server's reply to an upload decides whether the values are dropped
// from the buffer. Input: a mode byte, then bytes. Mode 0: the bytes are the
// reply as received, which must never break the reader. Mode 1: the bytes are the text of "response" in an
// otherwise well-formed reply, which must be accepted exactly when that text
// is "success".
#include "quorin_agent/value_buffer.h"

#include "qrncommon/common.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const char* bytes = reinterpret_cast<const char*>(data) + 1;
    // The reply is a NUL-terminated text once received.
    const std::string text(bytes, strnlen(bytes, size - 1));
    if (data[0] % 2 == 0) {
        check_response(text.c_str());
        return 0;
    }
    const std::string reply = "{\"info\":\"processed: 1\",\"response\":" + json_string(text) + "}";
    const bool accepted = check_response(reply.c_str()) == SUCCEED;
    if (accepted != (text == "success"))
        std::abort();
    return 0;
}
