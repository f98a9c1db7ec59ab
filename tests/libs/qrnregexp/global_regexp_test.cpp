/*
 * Checks how a text is filtered by a pattern, which is either a regular expression used directly
 * or, after a leading @, the name of stored expressions. Each test builds its own global_regexps,
 * so no expressions carry over from one test to another. The first tests ask only whether a text
 * passes, a later one also what output it yields, and the last which literal a passing text must
 * hold. That last test feeds its texts back through the filter, so the two answers have to agree.
 */
#include "qrnregexp/global_regexp.h"

#include "qrncommon/common.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Folds every result other than SUCCEED into false, so a bad pattern or flag looks the same here
// as a text that simply does not match.
bool passes(const global_regexps& r, const char* text, const char* pattern, int case_flag = 1)
{
    return filter_match(r, text, pattern, case_flag) == SUCCEED;
}

}  // namespace

TEST(FilterMatch, PlainPatterns)
{
    const global_regexps none;
    EXPECT_TRUE(passes(none, "anything", ""));
    // A null pattern passes like an empty one: both mean that nothing is filtered out.
    EXPECT_TRUE(passes(none, "anything", nullptr));
    EXPECT_FALSE(passes(none, "an error", "ERROR", 1));
    EXPECT_TRUE(passes(none, "an error", "ERROR", 0));
    EXPECT_FALSE(passes(none, "(", "("));  // does not compile
}

TEST(FilterMatch, AReferenceWithoutExpressionsNeverPasses)
{
    const global_regexps none;
    EXPECT_FALSE(passes(none, "foo", "@errors"));
    global_regexps other;
    global_regexp_add(other, "other", "foo", EXPR_SUBSTRING, ',', 1);
    EXPECT_FALSE(passes(other, "foo", "@errors"));  // no expression of that name
    EXPECT_TRUE(passes(other, "foo", "@other"));
}

TEST(FilterMatch, ExpressionTypesTable)
{
    // Rows whose text would pass under a looser reading matter most. "a,,b" passes "xcx" only
    // through its empty middle part, while "a,b," fails it, so the end of the list yields no
    // third, empty part. A case flag of 5 fails even the negated "bar" on "foo baz": an unusable
    // flag is a failure, not an absent substring.
    const struct {
        const char* expression;
        int type;
        char delimiter;
        int case_sensitive;
        const char* text;
        bool passes;
    } cases[] = {
        {"foo", EXPR_SUBSTRING, 0, 1, "a foo b", true},
        {"foo", EXPR_SUBSTRING, 0, 1, "a FOO b", false},
        {"foo", EXPR_SUBSTRING, 0, 0, "a FOO b", true},
        {"foo", EXPR_SUBSTRING, 0, 2, "a foo b", false},  // unusable case flag
        {"a,b", EXPR_ANY_SUBSTRING, ',', 1, "xbx", true},
        {"a,b", EXPR_ANY_SUBSTRING, ',', 1, "xcx", false},
        {"a,,b", EXPR_ANY_SUBSTRING, ',', 1, "xcx", true},   // an empty part occurs everywhere
        {",a", EXPR_ANY_SUBSTRING, ',', 1, "xcx", true},
        {"a,b,", EXPR_ANY_SUBSTRING, ',', 1, "xcx", false},  // a trailing delimiter adds nothing
        {"a,b,", EXPR_ANY_SUBSTRING, ',', 1, "xax", true},
        {"A|B", EXPR_ANY_SUBSTRING, '|', 0, "xbx", true},
        {"bar", EXPR_NO_SUBSTRING, 0, 1, "foo baz", true},
        {"bar", EXPR_NO_SUBSTRING, 0, 1, "foo bar", false},
        {"bar", EXPR_NO_SUBSTRING, 0, 5, "foo baz", false},
        {"^err(or)?$", EXPR_REGEX_MATCH, 0, 1, "err", true},
        {"^err(or)?$", EXPR_REGEX_MATCH, 0, 1, "ERROR", false},
        {"^err(or)?$", EXPR_REGEX_MATCH, 0, 0, "ERROR", true},
        {"warn", EXPR_REGEX_NO_MATCH, 0, 1, "warning", false},
        {"warn", EXPR_REGEX_NO_MATCH, 0, 1, "WARNING", true},
        {"warn", EXPR_REGEX_NO_MATCH, 0, 0, "WARNING", false},
        {"(", EXPR_REGEX_MATCH, 0, 1, "(", false},  // does not compile
        {"foo", 7, 0, 1, "foo", false},             // unknown type
    };
    for (const auto& c : cases) {
        // A fresh set for each row, because all expressions named "n" must pass together and
        // earlier rows would otherwise decide later ones.
        global_regexps r;
        global_regexp_add(r, "n", c.expression, c.type, c.delimiter, c.case_sensitive);
        // The caller's case flag plays no part for a reference.
        EXPECT_EQ(passes(r, c.text, "@n", 1), c.passes) << c.expression << " / " << c.text;
        EXPECT_EQ(passes(r, c.text, "@n", 0), c.passes) << c.expression << " / " << c.text;
    }
}

TEST(FilterMatch, EveryExpressionOfTheNameMustPass)
{
    global_regexps r;
    global_regexp_add(r, "n", "foo", EXPR_SUBSTRING, 0, 1);
    // None of the texts below holds "zzz", so "foo baz" could not pass if expressions of other
    // names were consulted.
    global_regexp_add(r, "other", "zzz", EXPR_SUBSTRING, 0, 1);
    global_regexp_add(r, "n", "bar", EXPR_NO_SUBSTRING, 0, 1);
    EXPECT_TRUE(passes(r, "foo baz", "@n"));
    EXPECT_FALSE(passes(r, "foo bar", "@n"));
    // Fails on the first expression alone: "bar" is absent as required, but so is "foo".
    EXPECT_FALSE(passes(r, "baz", "@n"));
    // Names compare byte for byte.
    EXPECT_FALSE(passes(r, "foo baz", "@N"));
    global_regexp_clear(r);
    EXPECT_TRUE(r.empty());
    // With the set emptied, the text that passed before is refused: no expressions left means
    // failure, not a pass by default.
    EXPECT_FALSE(passes(r, "foo baz", "@n"));
}

TEST(FilterMatchOutput, OutputFollowsTheTemplateOrIsTheWholeText)
{
    global_regexps r;
    global_regexp_add(r, "sub", "abc", EXPR_SUBSTRING, 0, 1);
    global_regexp_add(r, "re", "([a-z]+) ([0-9]+)", EXPR_REGEX_MATCH, 0, 1);
    // In "x abc 12" the match is "abc 12", so group 2 is "12". Without a regular expression there
    // are no groups, so the empty pattern and "@sub" return the whole text despite the template.
    // With "\@" the "id=" is dropped. "(x)?12" does match "12", but its group takes no part, and
    // that makes the call fail.
    const struct {
        const char* text;
        const char* pattern;
        const char* output_template;
        int result;
        const char* output;
    } cases[] = {
        {"x abc 12", "([a-z]+) ([0-9]+)", "\\2", SUCCEED, "12"},
        {"x abc 12", "([a-z]+) ([0-9]+)", "", SUCCEED, "x abc 12"},
        {"x abc 12", "", "\\2", SUCCEED, "x abc 12"},
        {"x abc 12", "@sub", "\\2", SUCCEED, "x abc 12"},
        {"x abc 12", "@re", "\\1=\\2", SUCCEED, "abc=12"},
        {"x abc 12", "([0-9]+)", "id=\\@", SUCCEED, "12"},
        {"12", "(x)?12", "id=\\@", FAIL, "unchanged"},  // expansion fails
        {"none", "([0-9]+)", "\\1", FAIL, "unchanged"},
    };
    for (const auto& c : cases) {
        // A marker value set anew for each row, which shows that a failing call leaves the
        // caller's string alone.
        std::string output = "unchanged";
        EXPECT_EQ(filter_match_output(r, c.text, c.pattern, 1, c.output_template, &output), c.result)
            << c.pattern;
        EXPECT_EQ(output, c.output) << c.pattern;
    }
}

// What a passing text must contain: a plain case-sensitive pattern's literal,
// or the longest of what a reference's case-sensitive expressions require.
// Each row is checked against the filter too: its texts without the literal
// must not pass.
TEST(FilterRequiredLiteral, Table)
{
    // For "two" the candidates are "fail", "ERROR " and " code", and the six bytes of "ERROR "
    // win; the negated "debug" requires nothing. In "icase" the longer entry ignores case, so only
    // "abc" counts. A list such as "abc,def" requires neither part, since either one is enough.
    global_regexps r;
    global_regexp_add(r, "two", "fail", EXPR_SUBSTRING, 0, 1);
    global_regexp_add(r, "two", "ERROR [a-z]+ code", EXPR_REGEX_MATCH, 0, 1);
    global_regexp_add(r, "two", "debug", EXPR_NO_SUBSTRING, 0, 1);
    global_regexp_add(r, "icase", "longer text", EXPR_SUBSTRING, 0, 0);
    global_regexp_add(r, "icase", "abc", EXPR_SUBSTRING, 0, 1);
    global_regexp_add(r, "any", "abc,def", EXPR_ANY_SUBSTRING, ',', 1);
    global_regexp_add(r, "nomatch", "abcdef", EXPR_REGEX_NO_MATCH, 0, 1);
    global_regexp_add(r, "rx_icase", "abcdef", EXPR_REGEX_MATCH, 0, 0);
    const struct {
        const char* pattern;
        int case_sensitive;
        const char* literal;
        const char* passing;  // a text that passes, which holds the literal
    } cases[] = {
        {"", 1, "", "anything"},
        {"ERROR [a-z]+ failed", 1, " failed", "ERROR x failed"},
        {"ERROR [a-z]+ failed", 2, " failed", "ERROR x failed"},  // matched case-sensitively
        {"ERROR [a-z]+ failed", 0, "", "error x FAILED"},
        {"@two", 1, "ERROR ", "ERROR x code: fail"},
        {"@two", 0, "ERROR ", "ERROR x code: fail"},  // the expressions carry their own case
        {"@icase", 1, "abc", "LONGER TEXT abc"},
        {"@any", 1, "", "def"},
        {"@nomatch", 1, "", "xyz"},
        {"@rx_icase", 1, "", "ABCDEF"},
        {"@missing", 1, "", nullptr},
    };
    for (const auto& c : cases) {
        const std::string literal = filter_required_literal(r, c.pattern, c.case_sensitive);
        EXPECT_EQ(literal, c.literal) << c.pattern;
        // A null text marks a row that no text can pass. Such a row must expect an empty literal,
        // as the block below builds a string from the text.
        if (c.passing != nullptr) {
            EXPECT_TRUE(passes(r, c.passing, c.pattern, c.case_sensitive)) << c.pattern;
        }
        if (!literal.empty()) {
            std::string without = c.passing;
            // Dropping the literal's first byte breaks it: "ERROR x failed" becomes "ERROR
            // xfailed". The text should hold the literal just once, or a second copy could still
            // let it pass; if it held none, erase would throw.
            without.erase(without.find(literal), 1);
            EXPECT_FALSE(passes(r, without.c_str(), c.pattern, c.case_sensitive)) << c.pattern;
        }
    }
}
