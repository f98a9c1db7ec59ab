#include "qrnregexp/regexp.h"

#include "qrncommon/common.h"
#include "threads/threads.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct job {
    std::string pattern;
    int rc = SUCCEED;
    std::string error;
};

unsigned long QRN_THREAD_CALL compile_job(void* args)
{
    auto* j = static_cast<job*>(args);
    compiled_regex r;
    j->rc = r.compile(j->pattern.c_str(), 0, &j->error);
    return 0;
}

}  // namespace

// On a thread started as the agent starts its own, whatever stack that
// reserves, the pattern that once ended the agent is refused.
TEST(CompiledRegex, AnAgentThreadRefusesThePatternThatEndedTheAgent)
{
    job j;
    j.pattern = "^a";
    for (int i = 0; i < 25; ++i)
        j.pattern += "++++*j**********+*+++++++*j*****1";
    qrn_thread_handle thread = thread_start(compile_job, &j);
    ASSERT_NE(thread, nullptr);
    thread_wait(thread);
    EXPECT_EQ(j.rc, FAIL);
    EXPECT_EQ(j.error, "Memory exhausted");
}
