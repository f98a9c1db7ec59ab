/*
 * Turns numeric object and counter elements of a path into names in three steps: parse the text,
 * swap the numbers, rebuild the text. PDH is reached through the function table passed in, and the
 * caller's buffer is written only after the last step that can fail.
 */
#include "qrnwin32/counter_path.h"

#include "qrncommon/common.h"
#include "qrnlog/log.h"

#include <algorithm>
#include <cstring>

namespace {

// Replaces a numeric element by the name of its index; false when the
// element is absent or a name already.
bool replace_numeric(std::optional<std::string>& element, const counter_path_system& system)
{
    if (!element)
        return false;
    const std::optional<std::uint32_t> index = counter_index(*element);
    if (!index)
        return false;
    element = system.name_of(*index);
    return true;
}

}  // namespace

std::optional<std::uint32_t> counter_index(std::string_view element)
{
    if (element.empty())
        return std::nullopt;
    // One more than the largest index serves as a ceiling, so a long digit string cannot wrap the
    // 64-bit sum. "4294967296" stops here and is returned as 4294967295.
    constexpr std::uint64_t past_32_bits = std::uint64_t{UINT32_MAX} + 1;
    std::uint64_t value = 0;
    for (const char c : element) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = std::min(value * 10 + static_cast<std::uint64_t>(c - '0'), past_32_bits);
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, UINT32_MAX));
}

int check_counter_path(char* counterpath, const counter_path_system& system)
{
    counter_path_elements elements;
    if (system.parse(counterpath, elements) != SUCCEED)
        return FAIL;
    // Both replacements run before the test, since either element may be numeric alone.
    const bool object_numeric = replace_numeric(elements.object, system);
    const bool counter_numeric = replace_numeric(elements.counter, system);
    if (!object_numeric && !counter_numeric)
        return SUCCEED;
    std::string path;
    if (system.make(elements, path) != SUCCEED)
        return FAIL;
    // A size equal to COUNTER_PATH_SIZE is refused too: 2047 bytes is the longest path that leaves
    // room for the terminator.
    if (path.size() >= COUNTER_PATH_SIZE) {
        qrn_log(LVL_ERROR, "check_counter_path(): converted counter path of %zu bytes does not fit",
                path.size());
        return FAIL;
    }
    std::memcpy(counterpath, path.c_str(), path.size() + 1);
    qrn_log(LVL_DEBUG, "counter path converted to '%s'", counterpath);
    return SUCCEED;
}
