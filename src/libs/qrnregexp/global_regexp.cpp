/*
 * Decides whether a text passes a filter and, if asked, produces the output for it. filter_match
 * and filter_match_output share one path: an empty pattern passes, "@name" goes to
 * reference_passes, which runs expression_passes on each expression of that name, and anything
 * else is matched as a regular expression. filter_required_literal reads the same patterns without
 * a text, to find bytes that a passing text must contain. The list of expressions belongs to the
 * caller and is changed only by the add and clear functions.
 */
#include "global_regexp.h"

#include "regexp.h"

#include "qrncommon/common.h"
#include "qrncommon/str.h"

#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace {

// Whether needle occurs in text: 1 yes, 0 no, -1 for an unusable case flag.
int occurs(const char* text, std::string_view needle, int case_sensitive)
{
    const std::string_view haystack(text);
    switch (case_sensitive) {
    case 1:
        return haystack.find(needle) != std::string_view::npos ? 1 : 0;
    case 0:
        return case_find(haystack, needle) != std::string_view::npos ? 1 : 0;
    default:
        // Callers compare with exactly 1 or 0, so -1 fails both the "occurs" and the "does not
        // occur" test.
        return -1;
    }
}

// Any of the parts between delimiters occurs; a trailing delimiter adds no
// empty part, an empty part elsewhere occurs in every text.
bool any_occurs(const char* text, const global_regexp& expression)
{
    std::string_view rest(expression.expression);
    while (!rest.empty()) {
        // A delimiter that is not found, such as '\0', leaves the whole expression as a single
        // part. For "a,b," the parts are "a" and "b"; the rest is then empty and the loop ends. An
        // empty expression has no parts and so does not pass.
        const std::size_t end = rest.find(expression.exp_delimiter);
        const std::string_view part = rest.substr(0, end);
        if (occurs(text, part, expression.case_sensitive) == 1)
            return true;
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

// One expression of a reference; for a matching regular expression with
// output asked for, *output gets the expansion.
bool expression_passes(const global_regexp& expression, const char* text,
                       const char* output_template, std::optional<std::string>* output)
{
    switch (expression.expression_type) {
    case EXPR_SUBSTRING:
        return occurs(text, expression.expression, expression.case_sensitive) == 1;
    case EXPR_ANY_SUBSTRING:
        return any_occurs(text, expression);
    case EXPR_NO_SUBSTRING:
        return occurs(text, expression.expression, expression.case_sensitive) == 0;
    case EXPR_REGEX_MATCH:
        // Only this type fills the output. The others leave it as it is, and the caller then falls
        // back to the whole text.
        if (output != nullptr) {
            *output = regex_substitute(text, expression.expression.c_str(), output_template,
                                       expression.case_sensitive != 0);
            return output->has_value();
        }
        return regex_substitute(text, expression.expression.c_str(), nullptr,
                                expression.case_sensitive != 0).has_value();
    case EXPR_REGEX_NO_MATCH:
        return !regex_substitute(text, expression.expression.c_str(), nullptr,
                                 expression.case_sensitive != 0).has_value();
    default:
        return false;
    }
}

bool reference_passes(const global_regexps& regexps, const char* text, const char* name,
                      const char* output_template, std::optional<std::string>* output)
{
    bool found = false;
    for (const global_regexp& expression : regexps) {
        if (expression.name != name)
            continue;
        found = true;
        // All expressions of the name must pass, so the first failure ends the search. When
        // several of them are matching regular expressions, each replaces the output of the one
        // before and the last in list order stays.
        if (!expression_passes(expression, text, output_template, output))
            return false;
    }
    // A name with no expressions fails instead of passing everything.
    return found;
}

}  // namespace

void global_regexp_add(global_regexps& regexps, const char* name, const char* expression,
                       int expression_type, char exp_delimiter, int case_sensitive)
{
    // Names may repeat: adding a second expression under a name narrows that filter, since both
    // must then pass.
    regexps.push_back({name, expression, expression_type, exp_delimiter, case_sensitive});
}

void global_regexp_clear(global_regexps& regexps)
{
    regexps.clear();
}

int filter_match_output(const global_regexps& regexps, const char* text, const char* pattern,
                        int case_sensitive, const char* output_template, std::string* output)
{
    std::optional<std::string> produced;
    // Without an output there is no place for an expansion, so the expressions are only tested.
    std::optional<std::string>* want = output != nullptr ? &produced : nullptr;
    bool passes;
    if (pattern == nullptr || *pattern == '\0') {
        passes = true;
    } else if (*pattern == '@') {
        passes = !regexps.empty() &&
                 reference_passes(regexps, text, pattern + 1, output_template, want);
    } else if (want != nullptr) {
        produced = regex_substitute(text, pattern, output_template, case_sensitive != 0);
        passes = produced.has_value();
    } else {
        passes = regex_substitute(text, pattern, nullptr, case_sensitive != 0).has_value();
    }
    // On failure the caller's output string is left untouched.
    if (!passes)
        return FAIL;
    // Nothing was produced when the pattern is empty or the reference holds no matching regular
    // expression; an empty pattern on "abc" therefore gives "abc".
    if (output != nullptr)
        *output = produced ? std::move(*produced) : std::string(text);
    return SUCCEED;
}

int filter_match(const global_regexps& regexps, const char* text, const char* pattern,
                 int case_sensitive)
{
    return filter_match_output(regexps, text, pattern, case_sensitive, nullptr, nullptr);
}

std::string filter_required_literal(const global_regexps& regexps, const char* pattern,
                                    int case_sensitive)
{
    if (pattern == nullptr || *pattern == '\0')
        return {};
    // When case does not matter the text may hold the same letters in other bytes, so no fixed
    // byte string can be required.
    if (*pattern != '@')
        return case_sensitive != 0 ? required_literal(pattern, 0) : std::string();
    std::string longest;
    // Since every expression of the name must pass, a literal required by any one of them is
    // required by the whole reference. With substrings "err" and "timeout" the result is
    // "timeout"; of two equally long ones the first stays. The other expression types contribute
    // nothing.
    for (const global_regexp& expression : regexps) {
        if (expression.name != pattern + 1 || expression.case_sensitive != 1)
            continue;
        std::string required;
        if (expression.expression_type == EXPR_SUBSTRING)
            required = expression.expression;
        else if (expression.expression_type == EXPR_REGEX_MATCH)
            required = required_literal(expression.expression.c_str(), 0);
        if (required.size() > longest.size())
            longest = std::move(required);
    }
    return longest;
}
