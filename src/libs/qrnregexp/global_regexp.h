#pragma once
// Filters: a pattern is either a regular expression or "@name", a reference
// to the global regular expressions of that name that the server sends with
// the active check list. Every expression of the name must pass.

#include <string>
#include <vector>

constexpr int EXPR_SUBSTRING = 0;       // the expression occurs in the text
constexpr int EXPR_ANY_SUBSTRING = 1;   // one of its delimited parts occurs
constexpr int EXPR_NO_SUBSTRING = 2;    // the expression does not occur
constexpr int EXPR_REGEX_MATCH = 3;     // the regular expression matches
constexpr int EXPR_REGEX_NO_MATCH = 4;  // the regular expression does not match

struct global_regexp {
    std::string name;
    std::string expression;
    int expression_type = EXPR_SUBSTRING;
    char exp_delimiter = '\0';
    int case_sensitive = 0;  // 1: case matters; 0: it does not; else never passes
};

using global_regexps = std::vector<global_regexp>;

void global_regexp_add(global_regexps& regexps, const char* name, const char* expression,
                       int expression_type, char exp_delimiter, int case_sensitive);
void global_regexp_clear(global_regexps& regexps);

// SUCCEED when text passes pattern, FAIL otherwise. An empty pattern passes
// everything; a regular expression that does not compile passes nothing.
// case_sensitive applies to a plain regular expression; the expressions of a
// reference carry their own.
int filter_match(const global_regexps& regexps, const char* text, const char* pattern,
                 int case_sensitive);

// As filter_match; when it passes and output is given, *output is the
// template expanded for the match (the whole text when the template is empty
// or the expression type has no match).
int filter_match_output(const global_regexps& regexps, const char* text, const char* pattern,
                        int case_sensitive, const char* output_template, std::string* output);

// A byte string that every text passing filter_match(regexps, text, pattern,
// case_sensitive) contains, so that a text without it need not be filtered;
// empty when none is known. From a reference, the longest that one of its
// case-sensitive substring or regular expressions requires.
std::string filter_required_literal(const global_regexps& regexps, const char* pattern,
                                    int case_sensitive);
