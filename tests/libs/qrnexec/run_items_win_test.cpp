#include "libs/qrnsysinfo/engine_fixture.h"

#include "qrncommon/common.h"
#include "qrncommon/wide.h"
#include "qrnlog/log.h"
#include "qrnsysinfo/common/run_items.h"
#include "qrnsysinfo/user_params.h"
#include "support/log_capture.h"
#include "support/temp_path.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr const char* TIMEOUT_TEXT = "timeout while executing a shell script";
// Runs past a one-second Timeout.
constexpr const char* SLOW_COMMAND = "ping -n 5 127.0.0.1 >nul";

// A failed query of any kind counts as absent, and a directory would count as present.
bool file_exists(const std::string& path)
{
    return GetFileAttributesW(utf8_to_wstring(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

class RunItems : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        register_builtin_items();
    }

    scoped_override<int> timeout_{item_config.timeout, 1};
};

// A code of 0 means a value was set. With kinds 0 there is neither value nor message, and the
// value column is not looked at.
struct command_case {
    const char* command;
    int code;
    std::uint32_t kinds;
    const char* value;  // the text value, or the message when that is the kind
    int timeout = 1;
};

// Trailing blanks, tabs and line ends go; leading blanks stay. Empty output
// sets nothing; a failed run leaves its reason (possibly empty) as message.
TEST_F(RunItems, CommandOutputBecomesTheResult)
{
    const std::string big = unique_temp_name("qrnexec_items_big.txt");
    std::ofstream(big, std::ios::binary) << std::string(600000, 'x');
    const std::string type_big = "type " + big;

    const command_case cases[] = {
        {"echo hello", 0, RESULT_TEXT, "hello"},
        {"echo   leading kept& echo trailing \t ", 0, RESULT_TEXT, "  leading kept\r\ntrailing"},
        {"echo|set /p=no line end", 0, RESULT_TEXT, "no line end"},
        {"echo from stderr 1>&2", 0, RESULT_TEXT, "from stderr"},
        {"exit 0", 1, 0, ""},
        {"echo.", 1, 0, ""},
        {SLOW_COMMAND, 1, RESULT_MESSAGE, TIMEOUT_TEXT},
        // Reading 512 KB takes a while; only the output limit may stop it.
        {type_big.c_str(), 1, RESULT_MESSAGE, "", 30},
    };
    for (const command_case& c : cases) {
        scoped_override timeout(item_config.timeout, c.timeout);
        item_result result;
        set_result_string(result, "stale");
        EXPECT_EQ(run_command_to_result(c.command, result), c.code) << c.command;
        EXPECT_EQ(result.kinds, c.kinds) << c.command;
        if (c.kinds == RESULT_TEXT) {
            EXPECT_EQ(result.text_value, c.value) << c.command;
        } else if (c.kinds == RESULT_MESSAGE) {
            EXPECT_EQ(result.message, c.value) << c.command;
        }
    }
    std::remove(big.c_str());
}

// text is null where no text is compared, for failures and for number results.
struct key_case {
    const char* key;
    int ret;
    std::uint32_t kind;  // the value's kind on success
    const char* text;
};

TEST_F(RunItems, SystemRunModesAndParameters)
{
    scoped_override remote(item_config.enable_remote_commands, 1);
    const key_case cases[] = {
        {"system.run[echo test]", SUCCEED, RESULT_TEXT, "test"},
        {"system.run[echo test,wait]", SUCCEED, RESULT_TEXT, "test"},
        {"system.run[echo test,]", SUCCEED, RESULT_TEXT, "test"},
        {"system.run[\"echo a,b\"]", SUCCEED, RESULT_TEXT, "a,b"},
        {"system.run[exit 0,nowait]", SUCCEED, RESULT_UINT64, nullptr},
        {"system.run[echo test,NOWAIT]", NOTSUPPORTED, 0, nullptr},
        {"system.run[echo test,Wait]", NOTSUPPORTED, 0, nullptr},
        {"system.run[echo test,wait,extra]", NOTSUPPORTED, 0, nullptr},
        {"system.run", NOTSUPPORTED, 0, nullptr},
        {"system.run[]", NOTSUPPORTED, 0, nullptr},
        {"system.run[,wait]", NOTSUPPORTED, 0, nullptr},
        {"system.run[exit 0]", NOTSUPPORTED, 0, nullptr},
        {"system.run[ping -n 5 127.0.0.1 >nul]", NOTSUPPORTED, 0, nullptr},
    };
    for (const key_case& c : cases) {
        item_result result;
        EXPECT_EQ(evaluate_item(c.key, 0, result), c.ret) << c.key;
        if (c.ret != SUCCEED) {
            EXPECT_EQ(result.message, "QRN_NOTSUPPORTED") << c.key;
        } else if (c.kind == RESULT_UINT64) {
            EXPECT_TRUE(result.kinds & RESULT_UINT64) << c.key;
            EXPECT_EQ(result.uint_value, 1u) << c.key;
        } else {
            EXPECT_TRUE(result.kinds & RESULT_TEXT) << c.key;
            EXPECT_EQ(result.text_value, c.text) << c.key;
        }
    }
}

// The handler's own answer on a time-out, before evaluate_item replaces it.
TEST_F(RunItems, SystemRunTimeoutMessage)
{
    item_request request;
    // The request is filled by hand because no key is parsed on this path.
    request.key = "system.run";
    request_add_param(request, std::string(SLOW_COMMAND));
    item_result result;
    EXPECT_EQ(system_run_item(request, result), 1);
    EXPECT_EQ(result.kinds, RESULT_MESSAGE);
    EXPECT_EQ(result.message, TIMEOUT_TEXT);
}

TEST_F(RunItems, RemoteCommandsOnlyWhenEnabledOrLocal)
{
    const std::string marker = unique_temp_name("qrnexec_refused.txt");
    std::remove(marker.c_str());
    const std::string key = "system.run[echo ran> " + marker + "]";

    item_result result;
    EXPECT_EQ(evaluate_item(key.c_str(), 0, result), NOTSUPPORTED);
    EXPECT_FALSE(file_exists(marker)) << "a refused command ran";

    // An alias does not get around the refusal.
    alias_add("qrn.innocent", key.c_str());
    EXPECT_EQ(evaluate_item("qrn.innocent", 0, result), NOTSUPPORTED);
    EXPECT_FALSE(file_exists(marker)) << "a refused command ran";

    // The agent's own HostnameItem and HostMetadataItem may run commands.
    EXPECT_EQ(evaluate_item("system.run[echo local]", EVAL_LOCAL, result), SUCCEED);
    EXPECT_EQ(result.text_value, "local");
}

TEST_F(RunItems, LogKeysAreActiveOnly)
{
    item_request request;
    item_result result;
    // Called directly, since evaluate_item would hide this message, as the loop below shows.
    EXPECT_EQ(active_check_only(request, result), 1);
    EXPECT_EQ(result.kinds, RESULT_MESSAGE);
    EXPECT_EQ(result.message, "Accessible only as active check!");

    for (const char* key : {"log[logfile]", "logrt[logfile]", "eventlog[system]"}) {
        EXPECT_EQ(evaluate_item(key, 0, result), NOTSUPPORTED) << key;
        EXPECT_EQ(result.message, "QRN_NOTSUPPORTED") << key;
    }
}

TEST_F(RunItems, UserParameters)
{
    std::string error;
    ASSERT_EQ(register_user_parameter("qrn.args[*]", "echo $1-$2", error), SUCCEED) << error;
    ASSERT_EQ(register_user_parameter("qrn.silent", "rem nothing to say", error), SUCCEED);
    ASSERT_EQ(register_user_parameter("qrn.slow", SLOW_COMMAND, error), SUCCEED);

    // A reference without a matching parameter becomes empty: "echo $1-$2" with only a prints
    // "a-". Unlike system.run, a silent user parameter succeeds with empty text. A key registered
    // without [*] refuses brackets, even empty ones.
    const key_case cases[] = {
        {"qrn.args[a,b]", SUCCEED, RESULT_TEXT, "a-b"},
        {"qrn.args[a]", SUCCEED, RESULT_TEXT, "a-"},
        {"qrn.args[with space,b]", SUCCEED, RESULT_TEXT, "with space-b"},
        {"qrn.silent", SUCCEED, RESULT_TEXT, ""},
        {"qrn.silent[]", NOTSUPPORTED, 0, nullptr},
        {"qrn.slow", NOTSUPPORTED, 0, nullptr},
    };
    for (const key_case& c : cases) {
        item_result result;
        EXPECT_EQ(evaluate_item(c.key, 0, result), c.ret) << c.key;
        if (c.ret == SUCCEED) {
            EXPECT_EQ(result.kinds, RESULT_TEXT) << c.key;
            EXPECT_EQ(result.text_value, c.text) << c.key;
        }
    }
}

TEST_F(RunItems, UserParameterHandlerWantsOneCommand)
{
    // The request is used twice, first with no parameter and then with two; both counts must be
    // refused.
    item_request request;
    item_result result;
    EXPECT_EQ(run_user_parameter(request, result), 1);
    request_add_param(request, std::string("echo one"));
    request_add_param(request, std::string("echo two"));
    EXPECT_EQ(run_user_parameter(request, result), 1);
}

// A parameter carrying command syntax never reaches cmd.exe unless
// UnsafeUserParameters allows it.
TEST_F(RunItems, UnsafeParameterNeverRuns)
{
    const std::string marker = unique_temp_name("qrnexec_injected.txt");
    std::remove(marker.c_str());
    std::string error;
    ASSERT_EQ(register_user_parameter("qrn.echo[*]", "echo $1", error), SUCCEED);
    const std::string key = "qrn.echo[\"x& echo injected> " + marker + "\"]";

    item_result result;
    EXPECT_EQ(evaluate_item(key.c_str(), 0, result), NOTSUPPORTED);
    EXPECT_FALSE(file_exists(marker));

    scoped_override unsafe(item_config.unsafe_user_parameters, 1);
    EXPECT_EQ(evaluate_item(key.c_str(), 0, result), SUCCEED);
    EXPECT_TRUE(file_exists(marker));
    std::remove(marker.c_str());
}

TEST_F(RunItems, LogRemoteCommandsWritesEveryCommandAtWarningLevel)
{
    scoped_override remote(item_config.enable_remote_commands, 1);
    log_capture capture("qrnexec_remote_commands", LVL_WARNING);

    item_result result;
    {
        scoped_override logged(item_config.log_remote_commands, 1);
        EXPECT_EQ(evaluate_item("system.run[echo logged]", 0, result), SUCCEED);
    }
    EXPECT_EQ(evaluate_item("system.run[echo quiet]", 0, result), SUCCEED);

    const std::string log = capture.text();
    EXPECT_NE(log.find("Executing command 'echo logged'"), std::string::npos) << log;
    EXPECT_EQ(log.find("echo quiet"), std::string::npos) << log;
}

}  // namespace
