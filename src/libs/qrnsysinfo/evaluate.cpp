#include "qrnsysinfo/item.h"

#include "qrncommon/alias.h"
#include "qrncommon/common.h"
#include "qrnlog/log.h"
#include "qrnsysinfo/user_params.h"

item_settings item_config;

namespace {

bool remote_command_refused(const item_request& request, unsigned eval_flags)
{
    return item_config.enable_remote_commands != 1 && (eval_flags & EVAL_LOCAL) == 0 &&
           request.key == "system.run";
}

// A user parameter's handler gets one parameter: its command, with the
// request's parameters substituted when the key takes any.
bool prepare_user_parameter(const metric_entry& row, const char* received, item_request& request)
{
    const std::string command = row.sample_params.value_or("");
    std::string expanded;
    if (row.flags & KEY_HAS_PARAMS) {
        std::string error;
        if (substitute_parameters(command, request, expanded, error) != SUCCEED) {
            qrn_log(LVL_WARNING, "item [%s] error: %s", received, error.c_str());
            return false;
        }
    } else {
        expanded = command;
    }
    // Must follow the substitution, which still reads the request's original parameters.
    request_free_params(request);
    request_add_param(request, std::move(expanded));
    return true;
}

int call_handler(const char* received, const char* key, unsigned eval_flags, item_result& result)
{
    item_request request;
    if (parse_item_request(key, request) != SUCCEED || remote_command_refused(request, eval_flags))
        return NOTSUPPORTED;

    const metric_entry* row = find_item_key(request.key);
    if (row == nullptr || row->handler == nullptr)
        return NOTSUPPORTED;
    // Empty brackets are one (empty) parameter.
    if ((row->flags & KEY_HAS_PARAMS) == 0 && request.param_count() != 0)
        return NOTSUPPORTED;
    // Tested after the parameter check above, because this step leaves one parameter in the
    // request even for a key that takes none.
    if ((row->flags & KEY_USER_PARAMETER) && !prepare_user_parameter(*row, received, request))
        return NOTSUPPORTED;

    return row->handler(request, result) == 0 ? SUCCEED : NOTSUPPORTED;
}

}  // namespace

int evaluate_item(const char* key, unsigned eval_flags, item_result& result)
{
    result_free(result);
    // The key as received is passed along beside the alias's replacement so that log messages show
    // what was asked for.
    const int ret = call_handler(key, alias_lookup(key), eval_flags, result);
    if (ret != SUCCEED) {
        // Whatever a failed handler left behind, the answer is the one text.
        result_free(result);
        set_result_message(result, QRN_NOTSUPPORTED_TEXT);
    }
    return ret;
}
