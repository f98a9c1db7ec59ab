#include "qrnregexp/regexp.h"
#include "thread_with_stack.h"

#include "qrncommon/common.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Patterns that lead the compiler's closure work thousands of calls deep:
// the first overflowed the stack of the regular-expression fuzz target, the
// second ended the agent on Windows as the pattern of vfs.file.regexp[].
const std::string CLOSURE = "^\x15++++*j**********+*+++++++*j*****1";

std::string long_closure()
{
    std::string pattern = "^a";
    for (int i = 0; i < 25; ++i)
        pattern += "++++*j**********+*+++++++*j*****1";
    return pattern;
}

struct outcome {
    int rc;
    std::string error;
};

outcome compile_on_stack(std::size_t stack_bytes, const std::string& pattern)
{
    outcome result{};
    run_with_stack(stack_bytes, [&] {
        compiled_regex r;
        result.rc = r.compile(pattern.c_str(), 0, &result.error);
    });
    return result;
}

}  // namespace

// Refused as when memory runs out, on small stacks and on the 2 MiB that the
// agent's threads reserve; an ordinary pattern still compiles on each.
TEST(CompiledRegex, PatternsTooDeepForTheStackAreRefused)
{
    ASSERT_EQ(long_closure().size(), 827u);
    for (const std::size_t stack : {128u * 1024, 512u * 1024, 2048u * 1024}) {
        for (const std::string& pattern : {CLOSURE, long_closure()}) {
            const outcome got = compile_on_stack(stack, pattern);
            EXPECT_EQ(got.rc, FAIL) << stack << " " << pattern.size();
            EXPECT_EQ(got.error, "Memory exhausted") << stack << " " << pattern.size();
        }
        EXPECT_EQ(compile_on_stack(stack, "^(a|b)+(c{1,20}|[d-f]*)$").rc, SUCCEED) << stack;
    }
}

// The bound counts from where the compilation starts and ends with it.
TEST(CompiledRegex, TheStackBoundEndsWithTheCompilation)
{
    compiled_regex r;
    std::string error;
    EXPECT_EQ(r.compile(long_closure().c_str(), 0, &error), FAIL);
    EXPECT_EQ(error, "Memory exhausted");
    EXPECT_FALSE(regex_match("aj1", long_closure().c_str()));
    EXPECT_EQ(r.compile("(((((((((x)))))))))y", 0), SUCCEED);
    EXPECT_TRUE(r.execute("axy"));
}

// Found by the fuzz target: the matcher inserts a node twice into a set
// while following the backreference, which the engine's consistency checks
// rule out; those checks must not reach the compiler as facts.
TEST(RegexMatch, ABackreferenceThatRepeatsANodeMatches)
{
    const auto m = regex_match("0*0*", "(0*[*0]+)\\1");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->offset, 0u);
    EXPECT_EQ(m->length, 4u);
}
