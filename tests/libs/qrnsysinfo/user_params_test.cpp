#include "engine_fixture.h"

#include "qrncommon/common.h"
#include "qrnsysinfo/common/run_items.h"
#include "qrnsysinfo/user_params.h"

#include <optional>
#include <vector>

namespace {

// Compared as a whole, so the list and its wording are fixed. The newline is the one character
// spelled by its code.
const char* const UNSAFE_MESSAGE =
    "special characters \"\\, ', \", `, *, ?, [, ], {, }, ~, $, !, &, ;, (, ), <, >, |, #, @, 0x0a\""
    " are not allowed in the parameters";

// Builds the request directly and not through the key parser, so a test can pass nullopt or
// characters that have a meaning in key syntax.
item_request request_of(std::vector<std::optional<std::string>> params)
{
    item_request request;
    request.key = "k";
    request.params = std::move(params);
    return request;
}

using UserParameters = EngineTest;

TEST_F(UserParameters, Substitution)
{
    // $0 is the command itself, inserted once and not scanned again, so "run $0" becomes "run run
    // $0". A reference has a single digit: $10 is parameter 1 followed by a 0. $$ gives one dollar
    // sign, and a dollar before another character or at the end stays. Missing and nullopt
    // parameters become nothing.
    struct {
        const char* command;
        std::vector<std::optional<std::string>> params;
        const char* expanded;
    } cases[] = {
        {"echo $1-$2", {"a", "b"}, "echo a-b"},
        {"echo $1-$2", {"a"}, "echo a-"},
        {"echo $1", {}, "echo "},
        {"echo $1", {std::nullopt}, "echo "},
        {"run $0", {"x"}, "run run $0"},
        {"$10", {"p"}, "p0"},
        {"cost $$5", {}, "cost $5"},
        {"a $x b", {}, "a $x b"},
        {"ends with $", {"p"}, "ends with $"},
        {"$9", {"1", "2", "3", "4", "5", "6", "7", "8", "nine"}, "nine"},
        {"$1", {"with space"}, "with space"},
        {"", {"a"}, ""},
    };
    for (const auto& c : cases) {
        std::string out, error;
        EXPECT_EQ(substitute_parameters(c.command, request_of(c.params), out, error), SUCCEED) << c.command;
        EXPECT_EQ(out, c.expanded) << c.command;
    }
}

TEST_F(UserParameters, UnsafeCharactersRefused)
{
    for (char c : std::string("\\'\"`*?[]{}~$!&;()<>|#@\n")) {
        std::string error;
        EXPECT_EQ(check_parameter_chars(std::string("a") + c + "b", error), FAIL) << int(c);
        EXPECT_EQ(error, UNSAFE_MESSAGE);
    }
    for (const char* safe : {"plain", "with space", "c:/dir/file.txt", "a-b_c.d,e=f%", ""}) {
        std::string error;
        EXPECT_EQ(check_parameter_chars(safe, error), SUCCEED) << safe;
    }

    // Only substituted parameters are checked; a parameter not used passes.
    std::string out, error;
    EXPECT_EQ(substitute_parameters("echo $1", request_of({"ok", "a;b"}), out, error), SUCCEED);
    EXPECT_EQ(substitute_parameters("echo $2", request_of({"ok", "a;b"}), out, error), FAIL);
    EXPECT_EQ(error, UNSAFE_MESSAGE);

    scoped_override unsafe(item_config.unsafe_user_parameters, 1);
    EXPECT_EQ(check_parameter_chars("a;b|c\n", error), SUCCEED);
}

TEST_F(UserParameters, Registration)
{
    // The built-in rows have to be there first, or agent.ping below would not be a duplicate.
    register_builtin_items();
    std::string error;
    EXPECT_EQ(register_user_parameter("custom.plain", "echo 1", error), SUCCEED);
    // The [*] belongs to the registration syntax only: it sets KEY_HAS_PARAMS and is not part of
    // the stored key, which is why the row is found as custom.args.
    EXPECT_EQ(register_user_parameter("custom.args[*]", "echo $1", error), SUCCEED);

    const metric_entry* plain = find_item_key("custom.plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->flags, KEY_USER_PARAMETER);
    EXPECT_EQ(plain->handler, &run_user_parameter);
    EXPECT_EQ(*plain->sample_params, "echo 1");
    EXPECT_EQ(find_item_key("custom.args")->flags, KEY_USER_PARAMETER | KEY_HAS_PARAMS);

    struct {
        const char* key;
        const char* error;
    } refused[] = {
        {"agent.ping", "key \"agent.ping\" already exists"},
        {"custom.plain", "key \"custom.plain\" already exists"},
        {"custom.x[a]", "syntax error"},
        {"custom.x[]", "syntax error"},
        {"custom.x[*", "syntax error"},
        {"[*]", "syntax error"},
        {"bad key", "syntax error"},
    };
    for (const auto& c : refused) {
        // Cleared so that the message of the previous case cannot pass for this one.
        error.clear();
        EXPECT_EQ(register_user_parameter(c.key, "echo", error), FAIL) << c.key;
        EXPECT_EQ(error, c.error) << c.key;
    }

    error.clear();
    // 2047 characters is the longest name accepted, and one more is a syntax error.
    EXPECT_EQ(register_user_parameter(std::string(2048, 'n'), "echo", error), FAIL);
    EXPECT_EQ(error, "syntax error");
    EXPECT_EQ(register_user_parameter(std::string(2047, 'n'), "echo", error), SUCCEED);
}

}  // namespace
