#include "qrnregexp/regexp.h"

#include "qrncommon/common.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

namespace {

std::string show(const std::optional<std::string>& text)
{
    return text ? "[" + *text + "]" : "none";
}

}  // namespace

TEST(RegexMatch, IsCaseSensitiveAndReportsTheWholeMatch)
{
    EXPECT_FALSE(regex_match("an error here", "ERROR"));
    const auto m = regex_match("an ERROR here", "E[A-Z]+");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->offset, 3u);
    EXPECT_EQ(m->length, 5u);
}

TEST(RegexMatch, LinesAreSeparateForDotAndAnchors)
{
    EXPECT_FALSE(regex_match("ab\ncd", "b.c"));
    EXPECT_TRUE(regex_match("ab\ncd", "^cd$"));
    EXPECT_FALSE(regex_match("ab\ncd", "b[^x]c"));
}

TEST(RegexMatch, APatternThatDoesNotCompileNeverMatches)
{
    EXPECT_FALSE(regex_match("(a", "(a"));
    EXPECT_FALSE(regex_match("anything", "a{2,1}"));
    // Still none the second time: nothing usable was kept.
    EXPECT_FALSE(regex_match("(a", "(a"));
}

// A refused pattern is remembered as refused while it stays among the
// thread's patterns: a log filtered line by line must not pay for the
// refused compilation on every line. (Shown by refusing an ordinary pattern
// under a low limit: with the limit gone, it is still not compiled again.)
TEST(RegexMatch, APatternThatWasRefusedIsNotCompiledForEachText)
{
    const char* pattern = "(a|b)+c[0-9]{1,3}";
    regex_limits tight;
    tight.allocations = 3;
    set_regex_limits(tight);
    EXPECT_FALSE(regex_match("abc12", pattern));
    set_regex_limits(regex_limits{});
    EXPECT_FALSE(regex_match("abc12", pattern));
    EXPECT_FALSE(regex_substitute("abc12", pattern, "\\0"));  // the same pattern and flags
    for (int i = 0; i < 8; i++)
        regex_match("x", ("other" + std::to_string(i)).c_str());  // pushes it out
    EXPECT_TRUE(regex_match("abc12", pattern));
}

TEST(RegexSubstitute, TemplateTable)
{
    const struct {
        const char* text;
        const char* pattern;
        const char* output;
        const char* expected;  // nullptr: none
    } cases[] = {
        {"abc 12", "([a-z]+) ([0-9]+)", "\\1 at \\2", "abc at 12"},
        {"abc 12", "([a-z]+) ([0-9]+)", "id=\\@", "abc"},
        {"x abc 12 y", "([a-z]+) ([0-9]+)", "\\0", "abc 12"},
        {"x abc 12 y", "([a-z]+) ([0-9]+)", "", "x abc 12 y"},   // whole text
        {"x abc 12 y", "([a-z]+) ([0-9]+)", nullptr, "x abc 12 y"},
        {"ab", "ab", "a\\\\b", "a\\b"},
        {"ab", "ab", "\\n", "\\n"},
        {"ab", "ab", "end\\", "end\\"},
        {"ab", "(a)(b)", "<\\9\\3>", "<>"},                 // groups that do not exist
        {"b", "(a)?b", "[\\1]", "[]"},                      // a group that did not take part
        {"b", "(a)?b", "x\\@", nullptr},                    // \@ needs group 1
        {"ab", "ab", "\\@", nullptr},                       // no group at all
        {"abc 12", "([a-z]+) ([0-9]+)", "\\2-\\1-\\2", "12-abc-12"},
        {"abc", "x", "\\0", nullptr},                       // no match
        {"aXc", "(x)", "\\1", nullptr},                     // case-sensitive
    };
    for (const auto& c : cases) {
        const auto got = regex_substitute(c.text, c.pattern, c.output);
        EXPECT_EQ(show(got), c.expected ? std::string("[") + c.expected + "]" : "none")
            << c.text << " / " << c.pattern << " / " << (c.output ? c.output : "(none)");
    }
}

TEST(RegexSubstitute, CaseFlagAndMissingText)
{
    EXPECT_EQ(show(regex_substitute("aXc", "(x)", "\\1", false)), "[X]");
    EXPECT_EQ(show(regex_substitute(nullptr, "x", "")), "none");
}

TEST(CompiledRegex, ErrorTextsAreTheEngines)
{
    const struct {
        const char* pattern;
        const char* error;
    } cases[] = {
        {"(a", "Unmatched ( or \\("},
        {"a)", ""},  // a lone ")" is an ordinary character in extended syntax
        {"[a", "Unmatched [, [^, [:, [., or [="},
        {"a{2,1}", "Invalid content of \\{\\}"},
        {"*a", "Invalid preceding regular expression"},
        {"a\\", "Trailing backslash"},
    };
    for (const auto& c : cases) {
        compiled_regex r;
        std::string error;
        const int rc = r.compile(c.pattern, 0, &error);
        EXPECT_EQ(rc, *c.error ? FAIL : SUCCEED) << c.pattern;
        EXPECT_EQ(error, c.error) << c.pattern;
        EXPECT_EQ(r.compiled(), rc == SUCCEED);
    }
}

TEST(CompiledRegex, StackedRepetitionsAreRefusedWithinTheMemoryLimit)
{
    std::string pattern = "a";
    pattern.append(30, '+');
    const auto start = std::chrono::steady_clock::now();
    compiled_regex r;
    std::string error;
    EXPECT_EQ(r.compile(pattern.c_str(), 0, &error), FAIL);
    EXPECT_EQ(error, "Memory exhausted");
    EXPECT_FALSE(regex_match("aaa", pattern.c_str()));
    // Unbounded, this takes gigabytes and many seconds; refused, it is cut
    // off far earlier (generous for a loaded machine under sanitizers).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    // The limit ends with the compilation: ordinary patterns still compile.
    EXPECT_EQ(r.compile("a+b", 0, &error), SUCCEED);
    EXPECT_TRUE(r.execute("xaab"));
}

// Behind anchors, stacked repetitions make the compiler work exponentially
// while it holds little memory: such patterns from a server once held the
// compiling thread for minutes. They are refused like the ones above.
TEST(CompiledRegex, StackedRepetitionsBehindAnchorsAreRefused)
{
    for (const char* pattern : {"^^^^a*+++++++", "^^^^((((((((a*)+)+)+)+)+)+)+)+"}) {
        compiled_regex r;
        std::string error;
        EXPECT_EQ(r.compile(pattern, 0, &error), FAIL) << pattern;
        EXPECT_EQ(error, "Memory exhausted") << pattern;
    }
    // Long ordinary patterns stay well inside the bound.
    std::string words;
    for (int i = 0; i < 300; ++i)
        words += (i != 0 ? "|" : "") + std::string("word") + std::to_string(i);
    for (const std::string& pattern :
         {"^(" + words + ")$", std::string("(a|b|c|d|e|f|g|h|i|j){1,50}z"),
          std::string("x{1,255}y{1,255}"), std::string(3000, 'q')}) {
        compiled_regex r;
        EXPECT_EQ(r.compile(pattern.c_str(), 0), SUCCEED) << pattern.substr(0, 40);
    }
}

// The allocation count bounds a compilation at any of its allocations, so
// the engine's way out of each must free what it built exactly once (the
// sanitizers tell): a bracket expression freed its set twice.
TEST(CompiledRegex, EveryAllocationOfACompilationMayBeTheOneRefused)
{
    for (const char* pattern : {"[ab]c", "^[[:alpha:]_][[:alnum:]_]*$", "(a|[^bc])+[de]x{2,3}",
                                "([a-z]+)@[a-z]+\\.(com|org)\\1", "\\<[A-Z][0-9]?\\>"}) {
        for (const int flags : {0, REGEX_ICASE}) {
            int refused = 0;
            for (long long allowed = 0;; allowed++) {
                regex_limits limits;
                limits.allocations = allowed;
                set_regex_limits(limits);
                compiled_regex r;
                std::string error;
                const int rc = r.compile(pattern, flags, &error);
                set_regex_limits(regex_limits{});
                if (rc == SUCCEED)
                    break;
                EXPECT_EQ(error, "Memory exhausted") << pattern << " " << allowed;
                refused++;
            }
            EXPECT_GT(refused, 5) << pattern;
        }
    }
}

TEST(CompiledRegex, GroupsAndNoSubCompilation)
{
    compiled_regex r;
    ASSERT_EQ(r.compile("(b+)(x)?", 0), SUCCEED);
    regex_group g[3];
    ASSERT_TRUE(r.execute("abbc", g, 3));
    EXPECT_EQ(g[0].start, 1);
    EXPECT_EQ(g[0].end, 3);
    EXPECT_EQ(g[1].start, 1);
    EXPECT_EQ(g[2].start, -1);

    ASSERT_EQ(r.compile("(b+)", REGEX_NOSUB | REGEX_ICASE), SUCCEED);
    ASSERT_TRUE(r.execute("aBc", g, 3));
    EXPECT_EQ(g[0].start, -1);  // not reported, and not left uninitialised
}

// The literal a pattern's every match contains: the longest plain run at the
// top level, and nothing where alternation, case or multibyte text could let
// a match do without it.
TEST(RequiredLiteral, Table)
{
    const struct {
        const char* pattern;
        int flags;
        const char* literal;
    } cases[] = {
        {"ERROR [a-z]+ failed", 0, " failed"},
        {"error", 0, "error"},
        {"abc*d", 0, "ab"},
        {"ab?cd", 0, "cd"},
        {"ab+cd", 0, "ab"},
        {"xyb+?cd", 0, "xy"},
        {"xyb+*", 0, "xy"},
        {"xab+", 0, "xab"},
        {"a{2}bcd", 0, ""},
        {"abc{2}", 0, "ab"},
        {"(abc)def", 0, "def"},
        {"(a|b)cde", 0, "cde"},
        {"abc|def", 0, ""},
        {"abc\ndef", 0, ""},
        {"x(a|b))|y", 0, ""},
        {"^start.*end$", 0, "start"},
        {"a\\.b\\*c", 0, "a.b*c"},
        {"\\(lit\\)", 0, "(lit)"},
        {"ab\\wcd", 0, "ab"},
        {"(x)\\1yz", 0, "yz"},
        {"[]ab]cd[[:alpha:]]efg", 0, "efg"},
        {"[^]x]yy", 0, "yy"},
        {"abc", REGEX_ICASE, ""},
        {"caf\xc3\xa9*s", 0, "caf"},
        {"", 0, ""},
        {".*", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(required_literal(c.pattern, c.flags), c.literal) << c.pattern;
}

// The search for the literal changes no result: over many patterns built
// from the operators that a literal must not cross, each text matches (with
// the same groups) whether or not the engine sees every text.
TEST(RequiredLiteral, SkippingTextsWithoutItChangesNoResult)
{
    const char* const tokens[] = {"a", "b", "ab", "ba", "x", ".", "*", "+", "?", "|", "(", ")",
                                  "[ab]", "[^a]", "\\.", "^", "$", "{1,2}", "{2}", "\\1", "\\w",
                                  "\\b", "(a|b)", "a*", "[]a]", "\xc3\xa9"};
    const char* const alphabet = "abx.*\xc3\xa9";
    std::uint32_t state = 12345;
    auto next = [&](std::uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    };
    int compared = 0, skipped = 0;
    for (int i = 0; i < 4000; i++) {
        std::string pattern;
        const std::uint32_t length = 1 + next(7);
        for (std::uint32_t t = 0; t < length; t++)
            pattern += tokens[next(std::size(tokens))];
        const int flags = next(4) == 0 ? REGEX_NOSUB : 0;
        compiled_regex fast, plain;
        if (fast.compile(pattern.c_str(), flags) != SUCCEED) {
            EXPECT_NE(plain.compile(pattern.c_str(), flags | REGEX_NO_PREFILTER), SUCCEED) << pattern;
            continue;
        }
        ASSERT_EQ(plain.compile(pattern.c_str(), flags | REGEX_NO_PREFILTER), SUCCEED) << pattern;
        const std::string literal = required_literal(pattern.c_str(), flags);
        for (int j = 0; j < 25; j++) {
            std::string text;
            const std::uint32_t size = next(12);
            for (std::uint32_t k = 0; k < size; k++)
                text += alphabet[next(std::strlen(alphabet))];
            if (next(3) == 0)
                text.insert(next(static_cast<std::uint32_t>(text.size()) + 1), literal);
            regex_group a[REGEX_MAX_GROUPS], b[REGEX_MAX_GROUPS];
            const bool matched = fast.execute(text.c_str(), a, REGEX_MAX_GROUPS);
            ASSERT_EQ(matched, plain.execute(text.c_str(), b, REGEX_MAX_GROUPS))
                << "pattern '" << pattern << "' text '" << text << "' literal '" << literal << "'";
            for (int g = 0; matched && g < REGEX_MAX_GROUPS; g++) {
                ASSERT_EQ(a[g].start, b[g].start) << pattern << " / " << text;
                ASSERT_EQ(a[g].end, b[g].end) << pattern << " / " << text;
            }
            compared++;
            skipped += !literal.empty() && text.find(literal) == std::string::npos;
        }
    }
    // The table reaches both paths often.
    EXPECT_GT(compared, 20000);
    EXPECT_GT(skipped, 5000);
}
