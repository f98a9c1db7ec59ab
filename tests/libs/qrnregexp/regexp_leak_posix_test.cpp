#include "qrnregexp/regexp.h"

#include "qrncommon/common.h"

#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>

#include <vector>

// The agent keeps compiled patterns for as long as it runs. Their initial
// states for some contexts hold no node ("^a" after a word character), and
// those empty node sets once looked lost to the leak checker.
TEST(CompiledRegex, KeptPatternsHoldNoBlockThatLooksLost)
{
    std::vector<compiled_regex> kept(4);
    const char* const patterns[] = {"^a", "\\<a", "(^|a)b", "x$"};
    for (std::size_t i = 0; i < kept.size(); i++) {
        ASSERT_EQ(kept[i].compile(patterns[i], 0), SUCCEED) << patterns[i];
        EXPECT_TRUE(kept[i].execute("ab x"));
    }
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
}
