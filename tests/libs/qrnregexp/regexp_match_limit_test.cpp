#include "qrnregexp/global_regexp.h"
#include "qrnregexp/regexp.h"

#include "qrncommon/common.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Found by the fuzz target: 19 seconds for one case-blind match of a
// 33-byte pattern on a 121-byte text.
const std::string FUZZ_PATTERN =
    "(0*[*\xff\x98\x98\xfb$)\\0*])+\\1+++\xd8\xd4\xd4\xd4\xd5\xd5\xd5*12\x98";
const std::string FUZZ_TEXT = std::string(4, '\xff') +
                              "\x98\xfb$)\\0*])+\\1+++\xd8\xd4\xd4\xd4\xd5\xd5\xd5*" +
                              std::string(83, '\xff') + "\x03" + std::string(3, '\xff') +
                              "\x98\x98\x98\x98\xc4**";

std::string repeated(const std::string& piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; i++)
        text += piece;
    return text;
}

// A line as a hex dump of data writes it.
std::string hex_dump(std::size_t bytes)
{
    std::string text;
    std::uint32_t state = 2024;
    for (std::size_t i = 0; i < bytes; i++) {
        state = state * 1103515245u + 12345u;
        text += "0123456789abcdef"[(state >> 16) & 15];
        text += "0123456789abcdef"[(state >> 20) & 15];
    }
    return text;
}

const std::string LOG_LINE =
    "127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] \"GET /apache_pb.gif HTTP/1.0\" 200 2326 ";

struct limits_for_test {
    explicit limits_for_test(const regex_limits& limits) { set_regex_limits(limits); }
    ~limits_for_test() { set_regex_limits(regex_limits{}); }
};

// A hundred times the steps and eight times the memory: as good as none
// for these rows, without letting a wrong row take all of the machine.
regex_limits generous_matching()
{
    regex_limits limits;
    limits.match_steps *= 100;
    limits.match_steps_per_byte *= 100;
    limits.match_memory *= 8;
    return limits;
}

long long allowance(const std::string& text)
{
    return REGEX_MATCH_STEPS + REGEX_MATCH_STEPS_PER_BYTE * static_cast<long long>(text.size());
}

struct outcome {
    bool matched;
    std::vector<int> offsets;
    long long steps;
};

outcome run(const compiled_regex& r, const std::string& text)
{
    regex_group groups[REGEX_MAX_GROUPS];
    outcome o{r.execute(text.c_str(), groups, REGEX_MAX_GROUPS), {}, r.last_match_steps()};
    for (const regex_group& g : groups) {
        o.offsets.push_back(g.start);
        o.offsets.push_back(g.end);
    }
    return o;
}

}  // namespace

// Each of these ran for seconds to minutes (the second one, an expression
// of a check list, held the fuzz target past its time-out; the last took
// gigabytes). Cut off, each counts
// as no match, and the same compiled pattern goes on matching other texts.
TEST(RegexMatchLimit, MatchesThatRunAwayAreGivenUp)
{
    const struct {
        const char* name;
        std::string pattern;
        int flags;
        std::string text;
        const char* ordinary;  // a text it matches, if it has one
    } cases[] = {
        {"fuzz input", FUZZ_PATTERN, REGEX_ICASE | REGEX_NOSUB, FUZZ_TEXT,
         "$$\xd8\xd4\xd4\xd4\xd5\xd5""12\x98"},
        {"global expression", "(1*[#*0].*)\\1+", 0, repeated("1#", 30), "1#1#"},
        {"repeated group", "(.*)+\\1+", 0, std::string(60, '1'), "abab"},
        {"sifting loop", "(.*?x[*2]**)+\\1", 0, std::string(30, 'x'), "x2x2"},
        {"memory", "(.*)\\1", REGEX_NOSUB, repeated(LOG_LINE, 200), "xx"},
        // Backreferences that take no text, in a cycle: the matcher followed
        // them round until the stack overflowed.
        {"stack", "(()())()()()(\\1(.*(\\4)))+(()()()()(\\2(.*)+\\1*))()", 0, "", nullptr},
    };
    for (const auto& c : cases) {
        compiled_regex r;
        ASSERT_EQ(r.compile(c.pattern.c_str(), c.flags), SUCCEED) << c.name;
        regex_group groups[REGEX_MAX_GROUPS];
        EXPECT_FALSE(r.execute(c.text.c_str(), groups, REGEX_MAX_GROUPS)) << c.name;
        // Stopped within one step of the allowance (or earlier, by memory).
        EXPECT_LE(r.last_match_steps(), allowance(c.text) + 64) << c.name;
        if (c.ordinary == nullptr)
            continue;
        EXPECT_TRUE(r.execute(c.ordinary)) << c.name;
        EXPECT_LT(r.last_match_steps(), 1000) << c.name;
    }
}

// Wherever the allowance runs out, the matcher's way out is clean (the
// sanitizers tell) and the match is either given up or complete.
TEST(RegexMatchLimit, RunningOutAtAnyStepIsClean)
{
    const struct {
        const char* pattern;
        const char* text;
    } cases[] = {
        {"(a+)\\1", "xaaaaaay"},
        {"(.*)+\\1+", "1111111"},
        {"(1*[#*0].*)\\1+", "1#1#1#1#"},
        {"((a)|b)+\\2", "abbaba"},
        {"(a|ab)(c|bcd)(d*)\\3", "abcdd"},
        {"<([a-z]+)>[^<]*</\\1>", "<b>x</i> <b>y</b>"},
        {"(x*)(y|\\1)*z\\2", "xxyxxzxx"},
        {"()\\1*\\1*", "aa"},
    };
    for (const auto& c : cases) {
        for (const int flags : {0, REGEX_ICASE, REGEX_NOSUB}) {
            compiled_regex r;
            ASSERT_EQ(r.compile(c.pattern, flags), SUCCEED) << c.pattern;
            const outcome full = run(r, c.text);
            ASSERT_LT(full.steps, 5000) << c.pattern;
            for (long long allowed = 0; allowed <= full.steps; allowed++) {
                regex_limits limits;
                limits.match_steps = allowed;
                limits.match_steps_per_byte = 0;
                const limits_for_test few(limits);
                const outcome cut = run(r, c.text);
                if (allowed < full.steps) {
                    EXPECT_FALSE(cut.matched) << c.pattern << " " << allowed;
                } else {
                    EXPECT_EQ(cut.matched, full.matched) << c.pattern;
                    EXPECT_EQ(cut.offsets, full.offsets) << c.pattern;
                }
            }
        }
    }
}

// The bound reaches every caller: the items see no match and no output.
TEST(RegexMatchLimit, ItemsSeeNoMatch)
{
    const std::string text = repeated("1#", 30);
    const char* pattern = "(1*[#*0].*)\\1+";
    EXPECT_FALSE(regex_match(text.c_str(), pattern));
    EXPECT_FALSE(regex_substitute(text.c_str(), pattern, "\\1"));
    EXPECT_FALSE(regex_substitute(FUZZ_TEXT.c_str(), FUZZ_PATTERN.c_str(), "", false));

    global_regexps regexps;
    global_regexp_add(regexps, "runaway", pattern, EXPR_REGEX_MATCH, ',', 1);
    std::string output = "kept";
    EXPECT_EQ(filter_match_output(regexps, text.c_str(), "@runaway", 1, "\\1", &output), FAIL);
    EXPECT_EQ(output, "kept");
    global_regexps negated;
    global_regexp_add(negated, "runaway", pattern, EXPR_REGEX_NO_MATCH, ',', 1);
    EXPECT_EQ(filter_match(negated, text.c_str(), "@runaway", 1), SUCCEED);
    EXPECT_EQ(filter_match(negated, "1#1#", "@runaway", 1), FAIL);
}

// One debug line per compiled pattern, however many texts it gives up on.
TEST(RegexMatchLimit, GivingUpIsLoggedOnceAtDebugLevel)
{
    const std::string text(60, '1');
    {
        log_capture quiet("regexp_limit_warning", LVL_WARNING);
        compiled_regex r;
        ASSERT_EQ(r.compile("(.*)+\\1+", 0), SUCCEED);
        EXPECT_FALSE(r.execute(text.c_str()));
        EXPECT_EQ(quiet.text(), "");
    }
    log_capture capture("regexp_limit_debug", LVL_DEBUG);
    compiled_regex r;
    ASSERT_EQ(r.compile("(.*)+\\1+", 0), SUCCEED);
    for (int i = 0; i < 3; i++)
        EXPECT_FALSE(r.execute(text.c_str()));
    EXPECT_EQ(capture.count("regular expression \"(.*)+\\1+\" gave up after"), 1u)
        << capture.text();
    EXPECT_TRUE(capture.contains("on a 60-byte text: counted as no match")) << capture.text();
}

// Ordinary patterns, with and without backreferences, on lines from 80 bytes
// to 64 KiB: the same result and groups with the allowance as with far
// more, at no more than half of it.
TEST(RegexMatchLimit, TheAllowanceChangesNoOrdinaryResult)
{
    const char* const patterns[] = {
        "ERROR",
        "frank",
        "^127\\.",
        "2326 $",
        "([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)",
        "^([^ ]*) ([^ ]*) ([^ ]*) \\[([^]]*)\\] \"([^\"]*)\" ([0-9]*) ([0-9]*)",
        "^(\\S+) (\\S+) (\\S+) \\[([^]]+)\\] \"(\\S+) (\\S+) (\\S+)\" ([0-9]+) ([0-9]+)",
        "\\[([0-9]+)/([A-Z][a-z]+)/([0-9]{4}):([0-9:]+) ([-+][0-9]{4})\\]",
        "(GET|POST|PUT) (/[^ ]*)",
        "\"([^\"]*)\"",
        "(a|b|c|[0-9]|\\.)+",
        "(([0-9]+)\\.){3}([0-9]+)",
        "(.*)(.*)(.*)(.*)(.*)(.*)(.*)(.*)(.*)",
        "^(.*)$",
        "[[:alpha:]]+=[[:digit:]]+",
        "\\<(\\w+)\\>",
        "<([a-z]+)>[^<]*</\\1>",
        "<([a-z]+)>.*</\\1>",
        "\\b(\\w+) \\1\\b",
        "([a-z]+) \\1",
        "([0-9]+):\\1",
        "(frank).*\\1",
        "(.)\\1",
        "(ab|cd)\\1",
        "(\\w+)\\s+\\1",
    };
    const std::vector<std::string> texts = {
        LOG_LINE,
        repeated(LOG_LINE, 12),
        repeated(LOG_LINE, 200),
        repeated(LOG_LINE, 780),  // 64 KiB, the longest line a log item reads
        repeated("<a><b>text</b></a> <c x=\"1\">y</c> ", 1900),
        repeated("the the cat sat on on the mat ", 2200),
        "x" + repeated("abc", 300) + "y",
        hex_dump(2000),
    };
    int compared = 0;
    for (const char* pattern : patterns) {
        for (const int flags : {0, REGEX_ICASE}) {
            compiled_regex r;
            ASSERT_EQ(r.compile(pattern, flags), SUCCEED) << pattern;
            for (const std::string& text : texts) {
                const outcome bounded = run(r, text);
                outcome free;
                {
                    limits_for_test generous(generous_matching());
                    free = run(r, text);
                }
                const std::string row = std::string(pattern) + " on " +
                                        std::to_string(text.size()) + " bytes, flags " +
                                        std::to_string(flags);
                EXPECT_EQ(bounded.matched, free.matched) << row;
                EXPECT_EQ(bounded.offsets, free.offsets) << row;
                EXPECT_LE(free.steps, allowance(text) / 2) << row;
                compared++;
            }
        }
    }
    EXPECT_EQ(compared, 25 * 2 * 8);
}
