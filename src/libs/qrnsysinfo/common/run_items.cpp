#include "qrnsysinfo/common/run_items.h"

#include "qrncommon/common.h"
#include "qrncommon/memory.h"
#include "qrnsysinfo/item.h"
#include "qrncommon/str.h"
#include "qrnexec/execute.h"
#include "qrnlog/log.h"

#include <cstring>

namespace {

constexpr std::size_t COMMAND_ERROR_SIZE = 2048;

bool is_empty(const char* text)
{
    return text == nullptr || *text == '\0';
}

int run_nowait(const char* command, item_result& result)
{
    // The value 1 says only that the command was started; its output and outcome never reach the
    // result.
    if (qrn_execute_nowait(command) != SUCCEED)
        return 1;
    set_result_uint64(result, 1);
    return 0;
}

}  // namespace

int run_command_to_result(const char* command, item_result& result)
{
    result_init(result);

    char* output = nullptr;
    char error[COMMAND_ERROR_SIZE];
    int code = 1;
    if (qrn_execute_wait(command, &output, error, sizeof(error), item_config.timeout) != SUCCEED) {
        set_result_message(result, error);
    } else {
        code = command_output_to_result(command, output, result);
    }
    qrn_free(output);
    return code;
}

int command_output_to_result(const char* command, char* output, item_result& result)
{
    trim_right(output, " \t\r\n");
    qrn_log(LVL_DEBUG, "Run remote command [%s] Result [%d] [%.20s]...", command,
            static_cast<int>(std::strlen(output)), output);
    if (*output == '\0')
        return 1;
    set_result_text(result, output);
    return 0;
}

int system_run_item(const item_request& request, item_result& result)
{
    if (request.param_count() > 2)
        return 1;
    const char* command = request_param(request, 0);
    if (is_empty(command))
        return 1;

    qrn_log(item_config.log_remote_commands == 1 ? LVL_WARNING : LVL_DEBUG,
            "Executing command '%s'", command);

    const char* mode = request_param(request, 1);
    if (is_empty(mode) || std::strcmp(mode, "wait") == 0)
        return run_command_to_result(command, result);
    if (std::strcmp(mode, "nowait") == 0)
        return run_nowait(command, result);
    return 1;
}

int active_check_only(const item_request&, item_result& result)
{
    set_result_message(result, "Accessible only as active check!");
    return 1;
}

int run_user_parameter(const item_request& request, item_result& result)
{
    if (request.param_count() != 1)
        return 1;
    const char* command = request_param(request, 0);
    if (command == nullptr)
        return 1;

    const int code = run_command_to_result(command, result);
    // A command that printed nothing still gives its user parameter a value.
    if (code != 0 && result.kinds == 0) {
        set_result_text(result, "");
        return 0;
    }
    return code;
}
