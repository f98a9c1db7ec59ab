// Item keys arrive from servers: parsing must hold for any bytes, and the
// counting and extraction rules must agree with each other.

#include "qrncommon/common.h"
#include "qrnsysinfo/item.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// param_length and copy_param follow the same rules as dup_param.
void check_companions(const std::string& text, int num, const std::string& value)
{
    std::size_t length = 0;
    check(param_length(text, num, length) == 0 && length == value.size());
    std::string buf(value.size() + 1, 'x');
    check(copy_param(text, num, buf.data(), buf.size()) == 0);
    check(std::strcmp(buf.c_str(), value.c_str()) == 0);
    if (!value.empty())
        check(copy_param(text, num, buf.data(), value.size()) == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Keys are NUL-terminated texts inside the agent.
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));

    const int count = count_params(text);
    check(count >= 0);
    const bool has_backslash = text.find('\\') != std::string::npos;

    item_request request;
    const std::string key = "k[" + text + "]";
    if (parse_item_request(key, request) == SUCCEED)
        check(request.key == "k" && request.param_count() == count && count > 0);
    else
        check(count == 0);

    // Every extraction rescans the list: look at the first parameters and the
    // last ones, which keeps long lists from slowing the run down.
    for (int i = 1; i <= count + 1; i = (i == 4 && count > 6) ? count - 1 : i + 1) {
        const std::optional<std::string> value = dup_param(text, i);
        if (i <= count)
            check(request.params[i - 1] == value);
        if (!value) {
            // Only an escaped quote inside brackets separates counting from extraction.
            check(i > count || has_backslash);
            continue;
        }
        check(i <= count || count == 0 || has_backslash);
        check(value->size() <= text.size());
        if (i <= 2)
            check_companions(text, i, *value);
    }

    parse_item_request(text, request);
    return 0;
}
