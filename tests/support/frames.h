#pragma once
// Messages in the agent's frame format, built with the transport's own
// header code.

#include "qrncomms/framing.h"

#include <string>
#include <string_view>

inline std::string frame_header_text(std::uint64_t length)
{
    const auto header = frame_header(length);
    return std::string(reinterpret_cast<const char*>(header.data()), header.size());
}

inline std::string framed(std::string_view text)
{
    return frame_header_text(text.size()) + std::string(text);
}
