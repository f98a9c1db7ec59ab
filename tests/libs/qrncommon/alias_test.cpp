/*
 * Checks alias lookup, list order, name cutting and the fatal duplicate. The aliases live in one
 * program-wide list, so the fixture empties it around each test.
 */
#include "qrncommon/alias.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class Aliases : public ::testing::Test {
protected:
    void SetUp() override { alias_free_all(); }
    void TearDown() override { alias_free_all(); }
};

TEST_F(Aliases, LookupIsExactAndSingle)
{
    alias_add("load", "system.cpu.load[all,avg1]");
    alias_add("chain", "load");

    EXPECT_STREQ(alias_lookup("load"), "system.cpu.load[all,avg1]");
    EXPECT_STREQ(alias_lookup("chain"), "load");  // not resolved again
    // EXPECT_EQ on two char pointers compares addresses, so a miss must hand back the caller's own
    // pointer, valid only as long as the caller's text.
    const char* other = "load[1]";
    EXPECT_EQ(alias_lookup(other), other);        // the text itself when no alias
    EXPECT_STREQ(alias_lookup("Load"), "Load");
}

TEST_F(Aliases, ListIsMostRecentFirst)
{
    alias_add("a", "x");
    alias_add("b", "y");
    alias_add("c", "z");
    ASSERT_EQ(alias_list().size(), 3u);
    EXPECT_EQ(alias_list()[0].name, "c");
    EXPECT_EQ(alias_list()[2].name, "a");
    alias_free_all();
    EXPECT_TRUE(alias_list().empty());
    EXPECT_STREQ(alias_lookup("a"), "a");
}

TEST_F(Aliases, LongNameIsCut)
{
    const std::string name(130, 'n');
    alias_add(name.c_str(), "agent.ping");
    EXPECT_EQ(alias_list()[0].name, std::string(118, 'n'));
    // The 130-byte name is stored as 118 bytes and lookup does not cut its argument, so only the
    // short form matches.
    EXPECT_STREQ(alias_lookup(std::string(118, 'n').c_str()), "agent.ping");
    EXPECT_STREQ(alias_lookup(name.c_str()), name.c_str());
}

TEST_F(Aliases, DuplicateNameEndsTheProgram)
{
    alias_add("dup", "agent.ping");
    // The statement runs in a child process, so this process and its alias list survive the exit.
    EXPECT_EXIT(alias_add("dup", "agent.version"),
                [](int status) {
#ifdef _WIN32
                    return status == -1;
#else
                    // POSIX keeps the low eight bits of an exit status, so -1 arrives as 255.
                    return WIFEXITED(status) && WEXITSTATUS(status) == 255;
#endif
                },
                "failed to add Alias \"dup\": duplicate name");
}

}  // namespace
