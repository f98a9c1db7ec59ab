/*
 * Registers configured keys as items that run a command, and builds the command text by putting a
 * request's parameters into it. Registration only checks the key and stores the command
 * unexpanded; substitution works per request, passing each inserted parameter through the
 * character check. Both report failure as FAIL with a message in error.
 */
#include "qrnsysinfo/user_params.h"

#include "qrncommon/common.h"
#include "qrnsysinfo/item.h"
#include "qrnsysinfo/common/run_items.h"

namespace {

// Both the name and the parameter text had to fit a 2048-byte buffer.
constexpr std::size_t KEY_PART_MAX = 2048;

// Characters the command interpreter gives a meaning, in the order the
// refusal lists them.
constexpr std::string_view UNSAFE_CHARS = "\\'\"`*?[]{}~$!&;()<>|#@\n";

std::string unsafe_chars_list()
{
    std::string list;
    for (char c : UNSAFE_CHARS) {
        if (!list.empty())
            list += ", ";
        // A raw newline would split the message, so it is shown by its code.
        if (c == '\n')
            list += "0x0a";
        else
            list += c;
    }
    return list;
}

}  // namespace

int check_parameter_chars(std::string_view param, std::string& error)
{
    // Only the value 1 turns the check off.
    if (item_config.unsafe_user_parameters == 1)
        return SUCCEED;
    if (param.find_first_of(UNSAFE_CHARS) == std::string_view::npos)
        return SUCCEED;
    error = "special characters \"" + unsafe_chars_list() + "\" are not allowed in the parameters";
    return FAIL;
}

// One pass from left to right; inserted text is not scanned again. With the single parameter "a",
// "echo $1 $2 $$ $x" becomes "echo a  $ $x": $2 has no parameter and vanishes, while $x stays as
// written.
int substitute_parameters(std::string_view command, const item_request& request,
                          std::string& out, std::string& error)
{
    std::string expanded;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        // A dollar at the very end has no character after it and is kept.
        if (c != '$' || i + 1 == command.size()) {
            expanded += c;
            continue;
        }
        const char next = command[++i];
        if (next == '0') {
            // $0 inserts the command as configured, with its own references unexpanded.
            expanded += command;
        } else if (next >= '1' && next <= '9') {
            const int index = next - '1';
            if (index < request.param_count()) {
                const std::optional<std::string>& given = request.params[index];
                const std::string_view param = given ? std::string_view(*given) : std::string_view();
                if (check_parameter_chars(param, error) != SUCCEED)
                    return FAIL;
                expanded += param;
            }
        } else if (next == '$') {
            expanded += '$';
        } else {
            expanded += c;
            expanded += next;
        }
    }
    // out is written only here, so a refused parameter leaves it untouched.
    out = std::move(expanded);
    return SUCCEED;
}

int register_user_parameter(std::string_view key, std::string_view command, std::string& error)
{
    std::string name;
    std::string params;
    const int kind = split_item_key(key, name, params);
    // A key with parameters must be exactly name[*]; any other list is refused.
    if (kind == 0 || name.size() >= KEY_PART_MAX || params.size() >= KEY_PART_MAX ||
        (kind == 2 && params != "*")) {
        error = "syntax error";
        return FAIL;
    }

    metric_entry entry;
    entry.key = std::move(name);
    entry.flags = KEY_USER_PARAMETER | (kind == 2 ? KEY_HAS_PARAMS : 0);
    entry.handler = run_user_parameter;
    // The command travels in the entry's sample_params field.
    entry.sample_params = std::string(command);
    return add_item_key(entry, error);
}
