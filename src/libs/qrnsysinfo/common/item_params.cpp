/*
 * Turns parameter text into range-checked numbers, with ports as the 0 to 65535 case.
 */
#include "qrnsysinfo/common/item_params.h"

#include "qrncommon/common.h"
#include "qrncommon/numbers.h"

#include <cstring>

namespace {
constexpr std::size_t MAX_NUMBER_DIGITS = 21;
}

bool parse_number_param(const char* text, std::uint64_t minimum, std::uint64_t maximum,
                        std::uint64_t& value)
{
    if (text == nullptr)
        return false;
    std::size_t length = std::strlen(text);
    // Leading zeros count towards the length, so 22 digits are refused even when their value would
    // fit.
    return length <= MAX_NUMBER_DIGITS &&
           parse_uint_range(text, length, &value, sizeof value, minimum, maximum) == SUCCEED;
}

bool parse_port_param(const char* text, unsigned short& port)
{
    std::uint64_t value = 0;
    if (!parse_number_param(text, 0, 65535, value))
        return false;
    // Written only after a successful parse; on failure the caller's port is unchanged.
    port = static_cast<unsigned short>(value);
    return true;
}
