/*
 * Checks how set_config_text_value puts one name's value into configuration text held in memory.
 * Each row of EDIT_CASES holds a text before and after one edit, and the parameterized test runs
 * once per row. It compares the whole text, so a change to an unrelated line, blank or line end
 * shows up as well.
 */
#include "qrnconf/cfg_edit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct edit_case {
    const char* label;
    const char* before;
    const char* name;
    const char* value;
    const char* after;
};

// A new line goes after the last related comment, as in "# ListenPort=10050" followed by
// "ListenPort=20000", or else at the end of the text.
const edit_case EDIT_CASES[] = {
    {"active line replaced, the rest kept byte for byte",
     "# top\r\nServer=10.0.0.1\r\n\r\nTimeout=3\r\n", "Server", "127.0.0.1",
     "# top\r\nServer=127.0.0.1\r\n\r\nTimeout=3\r\n"},
    {"every line the reader takes is replaced, blanks and all",
     "  Server \t= a\nTimeout=3\nServer=b\n", "Server", "c", "Server=c\nTimeout=3\nServer=c\n"},
    {"a longer name that starts with it is left alone",
     "ServerActive=x\r\n# ServerActive=\r\n", "Server", "s",
     "ServerActive=x\r\n# ServerActive=\r\nServer=s\r\n"},
    {"goes after the documented default",
     "### ListenPort\r\n# ListenPort=10050\r\n\r\n### ListenIP\r\n", "ListenPort", "20000",
     "### ListenPort\r\n# ListenPort=10050\r\nListenPort=20000\r\n\r\n### ListenIP\r\n"},
    {"a commented value is not an active one",
     "#Hostname=old\nHostname2=x\n", "Hostname", "new", "#Hostname=old\nHostname=new\nHostname2=x\n"},
    {"appended with the file's line end, the last line terminated first",
     "Timeout=3\nDebugLevel=4", "Hostname", "h", "Timeout=3\nDebugLevel=4\nHostname=h\n"},
    {"an empty file gets a Windows line end", "", "Hostname", "h", "Hostname=h\r\n"},
    {"a value with blanks and = inside is kept whole", "Hostname=a\r\n", "Hostname",
     "my host = x", "Hostname=my host = x\r\n"},
};

class EditCase : public ::testing::TestWithParam<edit_case> {};

TEST_P(EditCase, SetsTheValueAndKeepsTheRest)
{
    const edit_case& c = GetParam();
    std::string text = c.before;
    set_config_text_value(text, c.name, c.value);
    EXPECT_EQ(text, c.after) << c.label;
}

INSTANTIATE_TEST_SUITE_P(Cases, EditCase, ::testing::ValuesIn(EDIT_CASES));

// The second call must find the line added by the first and replace it, while the commented
// default stays.
TEST(ConfigEdit, SettingTwiceLeavesOneLine)
{
    std::string text = "# ListenPort=10050\r\n";
    set_config_text_value(text, "ListenPort", "20000");
    set_config_text_value(text, "ListenPort", "20001");
    EXPECT_EQ(text, "# ListenPort=10050\r\nListenPort=20001\r\n");
}

}  // namespace
