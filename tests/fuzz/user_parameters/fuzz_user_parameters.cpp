// A user parameter's command gets the parameters of a server's request. The
// expansion must agree with a model written from the rules: $1-$9 are the
// parameters (none past the count), $0 the command, $$ a dollar, any other
// $ stays; a referenced parameter with a character the command interpreter
// treats specially refuses the request unless UnsafeUserParameters is 1.
// Input: a flag byte, the command, a NUL, the request's key.
#include "qrnsysinfo/item.h"
#include "qrnsysinfo/user_params.h"

#include "qrncommon/common.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view SPECIAL = "\\'\"`*?[]{}~$!&;()<>|#@\n";

struct model_result {
    bool refused = false;
    std::string text;
};

model_result model(std::string_view command, const item_request& request, bool unsafe_allowed)
{
    model_result m;
    std::size_t i = 0;
    while (i < command.size()) {
        const std::size_t dollar = command.find('$', i);
        if (dollar == std::string_view::npos || dollar + 1 == command.size()) {
            m.text += command.substr(i);
            break;
        }
        m.text += command.substr(i, dollar - i);
        const char next = command[dollar + 1];
        const int index = next - '1';
        if (next == '0') {
            m.text += command;
        } else if (next == '$') {
            m.text += '$';
        } else if (index >= 0 && index < 9) {
            if (index < request.param_count() && request.params[index]) {
                const std::string& param = *request.params[index];
                if (!unsafe_allowed && param.find_first_of(SPECIAL) != std::string::npos)
                    m.refused = true;
                m.text += param;
            }
        } else {
            m.text += command.substr(dollar, 2);
        }
        i = dollar + 2;
    }
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool unsafe_allowed = (data[0] & 1) != 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t nul = rest.find('\0');
    const std::string_view command = rest.substr(0, nul);
    const std::string key = nul == std::string_view::npos ? "k" : std::string(rest.substr(nul + 1));

    item_request request;
    if (parse_item_request(key, request) != SUCCEED)
        return 0;
    const int saved = item_config.unsafe_user_parameters;
    item_config.unsafe_user_parameters = unsafe_allowed ? 1 : 0;
    std::string out;
    std::string error;
    const int rc = substitute_parameters(command, request, out, error);
    item_config.unsafe_user_parameters = saved;

    const model_result expected = model(command, request, unsafe_allowed);
    if ((rc != SUCCEED) != expected.refused)
        std::abort();
    if (rc == SUCCEED && out != expected.text)
        std::abort();
    if (rc != SUCCEED && error.find("are not allowed in the parameters") == std::string::npos)
        std::abort();
    return 0;
}
