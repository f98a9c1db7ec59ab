#include "engine_fixture.h"

#include "qrncommon/common.h"
#include "qrnsysinfo/user_params.h"

#include <optional>
#include <vector>

namespace {

// What the last call of the recording handler received.
std::vector<std::optional<std::string>> seen_params;
int handler_calls = 0;

int recording_handler(const item_request& request, item_result& result)
{
    ++handler_calls;
    // A copy, so the tests can look at the parameters after evaluate_item has returned.
    seen_params = request.params;
    set_result_string(result, "ran");
    return 0;
}

// Leaves both a value and a message of its own before failing, so a test can show that neither
// reaches the caller.
int failing_handler(const item_request&, item_result& result)
{
    set_result_text(result, "partial value");
    set_result_message(result, "handler's own reason");
    return 1;
}

class Evaluate : public EngineTest {
protected:
    void SetUp() override
    {
        // This override replaces the base SetUp, so the registry, aliases and configuration are
        // cleared only if it is called here.
        EngineTest::SetUp();
        seen_params.clear();
        handler_calls = 0;
    }

    // The result stays local, so tests that need the value call evaluate_item themselves. On
    // failure the kinds must equal RESULT_MESSAGE exactly, which catches a value left behind by
    // the handler.
    static int eval(const char* key, unsigned flags = 0)
    {
        item_result result;
        const int ret = evaluate_item(key, flags, result);
        if (ret != SUCCEED) {
            EXPECT_EQ(result.kinds, RESULT_MESSAGE) << key;
            EXPECT_EQ(result.message, "QRN_NOTSUPPORTED") << key;
        }
        return ret;
    }
};

TEST_F(Evaluate, BuiltinRegistryOrderAndPrintParameters)
{
    register_builtin_items();
    const auto& rows = item_keys();
    ASSERT_EQ(rows.size(), 51u);
    // Keys picked from the start, middle and end pin the order of registration as well as the
    // number of rows.
    EXPECT_EQ(rows.front().key, "agent.hostname");
    EXPECT_EQ(rows[3].key, "system.localtime");
    EXPECT_EQ(rows[25].key, "vfs.fs.size");
    EXPECT_EQ(rows[48].key, "net.tcp.service");
    EXPECT_EQ(rows.back().key, "system.hostname");
    EXPECT_EQ(rows.back().flags, KEY_HAS_PARAMS);
    EXPECT_FALSE(rows.back().sample_params);

    const metric_entry* dns = find_item_key("net.tcp.dns");
    ASSERT_NE(dns, nullptr);
    EXPECT_EQ(dns->handler, find_item_key("net.dns")->handler);
    EXPECT_EQ(*find_item_key("vfs.file.time")->sample_params, "c:\\windows\\win.ini,modify");
    EXPECT_EQ(find_item_key("system.users.num")->flags, 0u);
    // Set but empty, unlike the unset sample of system.hostname above.
    EXPECT_EQ(*find_item_key("__UserPerfCounter")->sample_params, "");
}

TEST_F(Evaluate, AgentItems)
{
    register_builtin_items();
    item_result result;
    ASSERT_EQ(evaluate_item("agent.ping", 0, result), SUCCEED);
    EXPECT_EQ(result.kinds, RESULT_UINT64);
    EXPECT_EQ(result.uint_value, 1u);

    ASSERT_EQ(evaluate_item("agent.version", 0, result), SUCCEED);
    EXPECT_EQ(result.string_value, "2.2.9rc1");

    EXPECT_EQ(eval("agent.hostname"), NOTSUPPORTED);
    scoped_override hostname(item_config.hostname, "web01");
    ASSERT_EQ(evaluate_item("agent.hostname", 0, result), SUCCEED);
    EXPECT_EQ(result.string_value, "web01");
}

TEST_F(Evaluate, ParameterRules)
{
    register_builtin_items();
    add_row("takes.params", KEY_HAS_PARAMS, recording_handler);

    EXPECT_EQ(eval("agent.ping[]"), NOTSUPPORTED);  // empty brackets are one parameter
    EXPECT_EQ(eval("agent.ping[a]"), NOTSUPPORTED);
    EXPECT_EQ(eval("Agent.Ping"), NOTSUPPORTED);     // names are case-sensitive
    EXPECT_EQ(eval("no.such.key"), NOTSUPPORTED);
    EXPECT_EQ(eval("agent.ping[a"), NOTSUPPORTED);
    EXPECT_EQ(eval(""), NOTSUPPORTED);

    // A key without brackets has no parameters at all, whereas empty brackets count as one.
    EXPECT_EQ(eval("takes.params"), SUCCEED);
    EXPECT_TRUE(seen_params.empty());
    // The space before the quote is skipped and the quoted comma does not split, so two parameters
    // arrive.
    EXPECT_EQ(eval("takes.params[a, \"b,c\"]"), SUCCEED);
    EXPECT_EQ(seen_params, (std::vector<std::optional<std::string>>{"a", "b,c"}));
}

TEST_F(Evaluate, FailedHandlerAnswersOnlyNotSupported)
{
    register_builtin_items();
    add_row("fails", 0, failing_handler);
    EXPECT_EQ(eval("fails"), NOTSUPPORTED);
    // The passive-only keys reach their stub and answer the generic text.
    EXPECT_EQ(eval("log[logfile]"), NOTSUPPORTED);
    EXPECT_EQ(eval("logrt[logfile]"), NOTSUPPORTED);
    EXPECT_EQ(eval("eventlog[system]"), NOTSUPPORTED);
}

TEST_F(Evaluate, RemoteCommandsNeedPermissionOrLocalCaller)
{
    // A recording stand-in shows whether the handler was reached.
    add_row("system.run", KEY_HAS_PARAMS, recording_handler);

    EXPECT_EQ(eval("system.run[echo test]"), NOTSUPPORTED);
    EXPECT_EQ(handler_calls, 0);
    EXPECT_EQ(eval("system.run[echo test]", EVAL_LOCAL), SUCCEED);
    EXPECT_EQ(handler_calls, 1);

    // An alias does not get around the check.
    alias_add("runner", "system.run[echo test]");
    EXPECT_EQ(eval("runner"), NOTSUPPORTED);
    EXPECT_EQ(handler_calls, 1);

    scoped_override remote(item_config.enable_remote_commands, 1);
    EXPECT_EQ(eval("system.run[echo test]"), SUCCEED);
    EXPECT_EQ(eval("runner"), SUCCEED);
    EXPECT_EQ(handler_calls, 3);
}

TEST_F(Evaluate, AliasReplacesWholeTextOnce)
{
    register_builtin_items();
    add_row("target", KEY_HAS_PARAMS, recording_handler);
    alias_add("load", "target[1]");
    // This resolves to the text "load", which is then looked up as a key and not as an alias
    // again.
    alias_add("second", "load");
    alias_add("agent.ping", "target[hidden]");

    EXPECT_EQ(eval("load"), SUCCEED);
    EXPECT_EQ(seen_params, (std::vector<std::optional<std::string>>{"1"}));
    // An alias has to match the whole text, so the added brackets keep this one from being
    // replaced.
    EXPECT_EQ(eval("load[1]"), NOTSUPPORTED);   // no key "load"
    EXPECT_EQ(eval("second"), NOTSUPPORTED);    // an alias of an alias stays literal

    item_result result;
    ASSERT_EQ(evaluate_item("agent.ping", 0, result), SUCCEED);
    EXPECT_EQ(result.string_value, "ran");      // the alias hides the key
}

TEST_F(Evaluate, UserParameterReceivesItsCommand)
{
    std::string error;
    add_row("up.plain", KEY_USER_PARAMETER, recording_handler, "echo plain $1");
    add_row("up.args", KEY_USER_PARAMETER | KEY_HAS_PARAMS, recording_handler, "echo $1-$2");

    EXPECT_EQ(eval("up.plain"), SUCCEED);
    EXPECT_EQ(seen_params, (std::vector<std::optional<std::string>>{"echo plain $1"}));
    EXPECT_EQ(eval("up.plain[]"), NOTSUPPORTED);

    EXPECT_EQ(eval("up.args[a,b]"), SUCCEED);
    EXPECT_EQ(seen_params, (std::vector<std::optional<std::string>>{"echo a-b"}));
    EXPECT_EQ(eval("up.args[a]"), SUCCEED);
    EXPECT_EQ(seen_params, (std::vector<std::optional<std::string>>{"echo a-"}));
    EXPECT_EQ(eval("up.args"), SUCCEED);
    EXPECT_EQ(seen_params, (std::vector<std::optional<std::string>>{"echo -"}));

    handler_calls = 0;
    EXPECT_EQ(eval("up.args[a;b]"), NOTSUPPORTED);
    EXPECT_EQ(handler_calls, 0);
    scoped_override unsafe(item_config.unsafe_user_parameters, 1);
    EXPECT_EQ(eval("up.args[a;b]"), SUCCEED);
    EXPECT_EQ(seen_params, (std::vector<std::optional<std::string>>{"echo a;b-"}));
}

}  // namespace
