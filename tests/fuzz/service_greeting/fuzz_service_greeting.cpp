// What a TCP service check reads from a server: the SSH identification
// search, the NTP reply and the line-end rewriting of a telnet log line.
#include "qrnsysinfo/common/service_proto.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The transport hands over a NUL-terminated reply.
    std::string reply(reinterpret_cast<const char*>(data), size);

    int major = -1;
    int minor = -1;
    if (find_ssh_identification(reply.c_str(), major, minor) && reply.find('\n') == std::string::npos)
        std::abort();  // an identification needs a whole line

    std::uint64_t seconds = ntp_reply_time(data, size);
    if (size < 33 && seconds != 0)
        std::abort();  // no receive time stamp in what arrived

    std::string copy = reply;
    std::size_t length = telnet_normalize_line_ends(copy.data(), copy.size());
    if (length > size || std::memchr(copy.data(), '\r', length) != nullptr)
        std::abort();
    last_non_blank_char(copy.data(), length);
    return 0;
}
