// A passive request's key goes through alias replacement, key parsing, the
// registry's parameter rules and user-parameter substitution before a
// handler runs. The handlers here only report what they received, so no
// request has a side effect, and the answer must agree with the rules: a
// key without parameters takes none, system.run is refused unless the agent
// asks itself, a user parameter gets its command with the parameters put in,
// and a refused request answers "QRN_NOTSUPPORTED" and nothing else.
// Input: a flag byte (bit 0: the agent asks itself), then the key.
#include "qrnsysinfo/item.h"
#include "qrnsysinfo/user_params.h"

#include "qrncommon/alias.h"
#include "qrncommon/common.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

std::string joined(const item_request& request)
{
    std::string text = request.key;
    for (const std::optional<std::string>& p : request.params)
        text += "|" + (p ? "[" + *p + "]" : std::string("none"));
    return text;
}

int echo(const item_request& request, item_result& result)
{
    set_result_text(result, joined(request));
    return 0;
}

const char* const USER_COMMAND = "run $1 $2 $0";

void register_rows()
{
    std::string error;
    for (const auto& [key, flags] : {std::pair{"echo", KEY_HAS_PARAMS}, std::pair{"plain", 0u},
                                     std::pair{"system.run", KEY_HAS_PARAMS}}) {
        metric_entry row;
        row.key = key;
        row.flags = flags;
        row.handler = echo;
        check(add_item_key(row, error) == SUCCEED);
    }
    metric_entry user;
    user.key = "up";
    user.flags = KEY_HAS_PARAMS | KEY_USER_PARAMETER;
    user.handler = echo;
    user.sample_params = USER_COMMAND;
    check(add_item_key(user, error) == SUCCEED);
    alias_add("al", "echo[from,alias]");
}

// What the rules say the answer is; none when the request is refused.
std::optional<std::string> expected(const std::string& key, bool local)
{
    const std::string replaced = key == "al" ? "echo[from,alias]" : key;
    item_request request;
    if (parse_item_request(replaced, request) != SUCCEED)
        return std::nullopt;
    if (request.key == "echo" || (request.key == "system.run" && local))
        return joined(request);
    if (request.key == "plain" && request.param_count() == 0)
        return joined(request);
    if (request.key == "up") {
        std::string command, error;
        if (substitute_parameters(USER_COMMAND, request, command, error) != SUCCEED)
            return std::nullopt;
        return "up|[" + command + "]";
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool registered = (register_rows(), true);
    (void)registered;
    if (size == 0)
        return 0;
    const bool local = (data[0] & 1) != 0;
    const char* bytes = reinterpret_cast<const char*>(data) + 1;
    const std::string key(bytes, strnlen(bytes, size - 1));

    item_result result;
    const int rc = evaluate_item(key.c_str(), local ? EVAL_LOCAL : 0, result);
    const std::optional<std::string> answer = expected(key, local);
    check((rc == SUCCEED) == answer.has_value());
    if (rc == SUCCEED) {
        const std::string* text = get_result_text(result, RESULT_TEXT);
        check(text != nullptr && *text == *answer);
    } else {
        check(result.kinds == RESULT_MESSAGE && result.message == QRN_NOTSUPPORTED_TEXT);
    }
    return 0;
}
