#include "qrnconf/cfg.h"

#include "qrncommon/common.h"
#include "qrnlog/log.h"

#include <gtest/gtest.h>

#include "support/temp_path.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A private folder of configuration files, removed afterwards.
class ConfigFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name is part of the path, which keeps the folders of different tests apart.
        // Anything left there by an earlier run is removed before the folder is created.
        dir_ = unique_temp_path(std::string("qrnconf_") + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& content)
    {
        const fs::path path = dir_ / name;
        // Binary mode keeps \n and \r\n exactly as the test wrote them, which the line splitting
        // and byte counts rely on. The temporary stream closes at the end of the statement, so the
        // file is complete before it is parsed.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

// The values of a small table with one row of each type.
struct sample_values {
    int timeout = 3;
    int size = 1;
    std::uint64_t big = 0;
    // An optional tells a parameter that was never set from one set to an empty text.
    std::optional<std::string> hostname;
    std::optional<std::string> server;
    std::vector<std::string> aliases;

    // The rows point at the members of this object, so it must outlive the table and not be moved.
    // The table is handed over without a size, which is why the row with the null name has to stay
    // last. The TextTypes test picks rows 3 to 5 by index and depends on this order.
    std::vector<config_param> table(int mandatory_hostname = 0)
    {
        return {{"Timeout", &timeout, PARAM_INT, 0, 1, 30},
                {"LogFileSize", &size, PARAM_INT, 0, 0, 1024},
                {"Big", &big, PARAM_UINT64, 0, 0, 0},
                {"Hostname", &hostname, PARAM_STRING, mandatory_hostname, 0, 0},
                {"Server", &server, PARAM_STRING_LIST, 0, 0, 0},
                {"Alias", &aliases, PARAM_MULTI_STRING, 0, 0, 0},
                {nullptr, nullptr, 0, 0, 0, 0}};
    }
};

// Starts at level 0, the top file, from which includes count upwards. Unless a test says
// otherwise, the file must exist and unknown names are errors.
int parse(const std::string& path, std::vector<config_param>& table, std::string& error,
          int allow_missing = 0, int strict = 1)
{
    // Cleared so that a message from an earlier call cannot be taken for one from this call.
    error.clear();
    return parse_config_level(path.c_str(), table.data(), 0, allow_missing, strict, error);
}

}  // namespace

TEST(SplitConfigLine, TrimsSkipsAndSplitsAtFirstEquals)
{
    struct line_case {
        const char* input;
        config_line_kind kind;
        const char* name;   // ENTRY: name; otherwise the line as kept
        const char* value;
    };
    // A # starts a comment only as the first character after leading blanks; later in the line it
    // belongs to the value. The bytes C0 80 are an overlong form and ED A0 80 a surrogate, both
    // invalid in UTF-8, while C3 A9 is a valid two-byte character.
    const line_case cases[] = {
        {"", config_line_kind::SKIP, "", ""},
        {" \t  \r\n", config_line_kind::SKIP, "", ""},
        {"   # note", config_line_kind::SKIP, "", ""},
        {"#Timeout=3", config_line_kind::SKIP, "", ""},
        {"Timeout=3\n", config_line_kind::ENTRY, "Timeout", "3"},
        {" \tHostname \t= \tmy host \t\r\n", config_line_kind::ENTRY, "Hostname", "my host"},
        {"Hostname=a # not a comment", config_line_kind::ENTRY, "Hostname", "a # not a comment"},
        {"Key==b=c", config_line_kind::ENTRY, "Key", "=b=c"},
        {"Hostname=", config_line_kind::ENTRY, "Hostname", ""},
        {"=value", config_line_kind::ENTRY, "", "value"},
        {"  Timeout 3  \r\n", config_line_kind::NO_EQUALS, "Timeout 3", ""},
        {"Hostname=\xC0\x80", config_line_kind::NOT_UTF8, "Hostname=\xC0\x80", ""},
        {"Hostname=\xED\xA0\x80", config_line_kind::NOT_UTF8, "Hostname=\xED\xA0\x80", ""},
        {"Hostname=h\xC3\xA9", config_line_kind::ENTRY, "Hostname", "h\xC3\xA9"},
    };
    for (const auto& c : cases) {
        std::string line = c.input;
        std::string name;
        std::string value;
        // The line is passed as a modifiable string and trimmed in place. For the two error kinds
        // the test therefore looks at the line itself, as "  Timeout 3  " must come back as
        // "Timeout 3" for the message.
        const auto kind = split_config_line(line, name, value);
        ASSERT_EQ(kind, c.kind) << c.input;
        if (kind == config_line_kind::ENTRY) {
            EXPECT_EQ(name, c.name) << c.input;
            EXPECT_EQ(value, c.value) << c.input;
        } else if (kind != config_line_kind::SKIP) {
            EXPECT_EQ(line, c.name) << c.input;
        }
    }
}

TEST(StoreConfigValue, NumbersTakeSuffixesAndRanges)
{
    struct number_case {
        std::uint64_t min, max;
        const char* text;
        int expected;
        std::uint64_t value;
    };
    // The range applies after the suffix: 2K is 2048 and so above 1024. A minimum and maximum of 0
    // switch the range check off, but a value must still fit into 64 bits: 16777216T is 2^24 *
    // 2^40 = 2^64, one too many. Suffixes are upper case only.
    const number_case cases[] = {
        {1, 30, "3", SUCCEED, 3},       {1, 30, "30", SUCCEED, 30},
        {1, 30, "31", FAIL, 0},         {1, 30, "0", FAIL, 0},
        {1, 30, "3x", FAIL, 0},         {1, 30, "-1", FAIL, 0},
        {1, 30, "", FAIL, 0},           {1, 30, " 3", FAIL, 0},
        {0, 1024, "1K", SUCCEED, 1024}, {0, 1024, "2K", FAIL, 0},
        {0, 1024, "1k", FAIL, 0},       {0, 1024, "1.5K", FAIL, 0},
        {0, 0, "1T", SUCCEED, 1099511627776ULL},
        {0, 0, "18446744073709551615", SUCCEED, 18446744073709551615ULL},
        {0, 0, "18446744073709551616", FAIL, 0},
        {0, 0, "16777216T", FAIL, 0},
    };
    for (const auto& c : cases) {
        std::uint64_t value = 0;
        const config_param row{"Big", &value, PARAM_UINT64, 0, c.min, c.max};
        ASSERT_EQ(store_config_value(row, c.text), c.expected) << c.text;
        if (c.expected == SUCCEED) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(StoreConfigValue, IntegerKeepsLow32Bits)
{
    int value = 7;
    const config_param row{"Int", &value, PARAM_INT, 0, 0, 0};
    ASSERT_EQ(store_config_value(row, "5G"), SUCCEED);
    EXPECT_EQ(value, 1073741824);  // 5 * 2^30 modulo 2^32
    ASSERT_EQ(store_config_value(row, "4294967295"), SUCCEED);
    // 4294967295 has all 32 low bits set, which reads as -1 in a signed int. No range check stops
    // it, because both bounds of the row are 0.
    EXPECT_EQ(value, -1);
}

TEST(StoreConfigValue, TextTypes)
{
    sample_values v;
    auto table = v.table();
    const config_param& hostname = table[3];
    const config_param& server = table[4];
    const config_param& alias = table[5];

    ASSERT_EQ(store_config_value(hostname, "first"), SUCCEED);
    // An empty text replaces the earlier one and still counts as set, so the optional holds "" and
    // not nothing.
    ASSERT_EQ(store_config_value(hostname, ""), SUCCEED);
    EXPECT_EQ(v.hostname, std::optional<std::string>(""));

    // Blanks around the commas are dropped, while the blank inside "c d" is part of the entry.
    ASSERT_EQ(store_config_value(server, "a , b\t,\tc d ,e"), SUCCEED);
    EXPECT_EQ(v.server, std::optional<std::string>("a,b,c d,e"));

    // A multi-string row adds to the list with each store and keeps duplicates; it does not
    // replace the earlier value.
    ASSERT_EQ(store_config_value(alias, "x:y"), SUCCEED);
    ASSERT_EQ(store_config_value(alias, "x:y"), SUCCEED);
    EXPECT_EQ(v.aliases, (std::vector<std::string>{"x:y", "x:y"}));
}

// An include is read at the place where it stands. Timeout is therefore first 5 and then 9, and
// the aliases of the inner file land between the two of the outer one.
TEST_F(ConfigFiles, ReadsValuesLaterOnesWinAcrossIncludes)
{
    const std::string inner = write("inner.conf", "Timeout=9\nAlias=b:2\nHostname=inner\n");
    const std::string top = write("top.conf",
                                  "# top\nTimeout = 5\r\nAlias=a:1\nInclude=" + inner +
                                      "\nAlias=c:3\nServer= 127.0.0.1 , ::1 \nBig=2M\n");
    sample_values v;
    auto table = v.table();
    std::string error;
    ASSERT_EQ(parse(top, table, error), SUCCEED) << error;
    EXPECT_EQ(v.timeout, 9);
    EXPECT_EQ(v.hostname, std::optional<std::string>("inner"));
    EXPECT_EQ(v.aliases, (std::vector<std::string>{"a:1", "b:2", "c:3"}));
    EXPECT_EQ(v.server, std::optional<std::string>("127.0.0.1,::1"));
    EXPECT_EQ(v.big, 2097152u);
}

TEST_F(ConfigFiles, ErrorMessagesNameTheFileAndLine)
{
    struct error_case {
        const char* content;
        int strict;
        const char* message;  // %s is the file's path
    };
    const error_case cases[] = {
        {"Timeout=3\n\nFoo=1\n", 1, "unknown parameter [Foo] in config file [%s], line 3"},
        {"Timeout=3x\n", 1, "wrong value of [Timeout] in config file [%s], line 1"},
        {"# c\nLogFileSize=2K\n", 0, "wrong value of [LogFileSize] in config file [%s], line 2"},
        {"Timeout=\n", 1, "wrong value of [Timeout] in config file [%s], line 1"},
        {"  Timeout  \n", 1,
         "invalid entry [Timeout] (not following \"parameter=value\" notation) in config file "
         "[%s], line 1"},
        {"Hostname=\xFF\n", 1, "non-UTF-8 character at line 1 (Hostname=\xFF) in config file [%s]"},
        {"timeout=3\n", 1, "unknown parameter [timeout] in config file [%s], line 1"},
    };
    for (const auto& c : cases) {
        const std::string file = write("bad.conf", c.content);
        sample_values v;
        auto table = v.table();
        std::string error;
        ASSERT_EQ(parse(file, table, error, 0, c.strict), FAIL) << c.content;
        std::string expected = c.message;
        // The path is known only once the file has been written, so it is filled into the message
        // here.
        expected.replace(expected.find("%s"), 2, file);
        EXPECT_EQ(error, expected);
    }
}

// The setting is handed down to includes: both files hold an unknown name, and the Timeout after
// the include is still read.
TEST_F(ConfigFiles, UnknownParameterIgnoredWhenNotStrict)
{
    const std::string inner = write("inner.conf", "Other=1\n");
    const std::string top = write("top.conf", "Foo=1\nInclude=" + inner + "\nTimeout=4\n");
    sample_values v;
    auto table = v.table();
    std::string error;
    ASSERT_EQ(parse(top, table, error, 0, 0), SUCCEED) << error;
    EXPECT_EQ(v.timeout, 4);
}

TEST_F(ConfigFiles, LongLineIsReadInPieces)
{
    // The first piece holds 2047 bytes; the rest of the line is an entry of its
    // own, and the line count counts pieces.
    const std::string first = "Hostname=" + std::string(2047 - 9, 'h');
    const std::string file = write("long.conf", first + "Timeout=7\nbroken\n");
    sample_values v;
    auto table = v.table();
    std::string error;
    ASSERT_EQ(parse(file, table, error), FAIL);
    EXPECT_EQ(v.hostname, std::optional<std::string>(first.substr(9)));
    EXPECT_EQ(v.timeout, 7);
    EXPECT_EQ(error, "invalid entry [broken] (not following \"parameter=value\" notation) in "
                     "config file [" + file + "], line 3");
}

TEST_F(ConfigFiles, MissingFiles)
{
    const std::string missing = path("missing.conf");
    const std::string expected_open =
        "cannot open config file [" + missing + "]: " + strerror_text(ENOENT);
    sample_values v;
    // Hostname is mandatory in this table, so the first call also shows that an absent optional
    // file skips the check for mandatory parameters.
    auto table = v.table(1);
    std::string error;

    // An optional top file that is absent: nothing read, nothing mandatory.
    EXPECT_EQ(parse(missing, table, error, 1), SUCCEED);
    EXPECT_EQ(error, "");

    EXPECT_EQ(parse(missing, table, error, 0), FAIL);
    EXPECT_EQ(error, expected_open);

    // An Include is never optional, even below an optional top file.
    const std::string top = write("top.conf", "Hostname=h\nInclude=" + missing + "\n");
    // Missing files are allowed here, but that covers the top file alone; the include fails with
    // the same message as a required top file.
    EXPECT_EQ(parse(top, table, error, 1), FAIL);
    EXPECT_EQ(error, expected_open);
}

TEST_F(ConfigFiles, IncludeNamesOneFileNeverAFolderOrAPattern)
{
    write("a.conf", "Timeout=5\n");
    const std::string folder = dir_.string();
    const std::string pattern = path("*.conf");
    for (const std::string& named : {folder, pattern}) {
        const std::string top = write("top.conf", "Include=" + named + "\n");
        sample_values v;
        auto table = v.table();
        std::string error;
        EXPECT_EQ(parse(top, table, error), FAIL) << named;
        EXPECT_EQ(error.rfind("cannot open config file [" + named + "]: ", 0), 0u) << error;
        EXPECT_EQ(v.timeout, 3) << named;
    }
}

TEST_F(ConfigFiles, IncludeDepthIsLimited)
{
    // file0 includes file1 ... ; the top file is level 1, so nine nested
    // includes are accepted and the tenth is refused.
    for (int depth : {9, 10}) {
        for (int i = 0; i < depth; ++i)
            write("f" + std::to_string(i) + ".conf",
                  "Include=" + path("f" + std::to_string(i + 1) + ".conf") + "\n");
        write("f" + std::to_string(depth) + ".conf", "Timeout=8\n");
        sample_values v;
        auto table = v.table();
        std::string error;
        const int result = parse(path("f0.conf"), table, error);
        if (depth == 9) {
            EXPECT_EQ(result, SUCCEED) << error;
            EXPECT_EQ(v.timeout, 8);
        } else {
            EXPECT_EQ(result, FAIL);
            EXPECT_EQ(error, "Recursion detected! Skipped processing of '" + path("f10.conf") + "'.");
        }
    }
}

TEST_F(ConfigFiles, SelfIncludeStopsAtTheLimit)
{
    const std::string self = path("self.conf");
    write("self.conf", "Alias=a:b\nInclude=" + self + "\n");
    sample_values v;
    auto table = v.table();
    std::string error;
    ASSERT_EQ(parse(self, table, error), FAIL);
    EXPECT_EQ(error, "Recursion detected! Skipped processing of '" + self + "'.");
    // The file is read once on each of the ten permitted levels and adds its alias before its
    // include line, so ten entries are stored by the time the next level is refused.
    EXPECT_EQ(v.aliases.size(), 10u);
}

// The check waits until the includes have been read, so a mandatory name may be set in any of
// them. The message names the top file and gives no line.
TEST_F(ConfigFiles, MandatoryParametersAreCheckedAfterIncludes)
{
    const std::string inner = write("inner.conf", "Hostname=h\n");
    const std::string with = write("with.conf", "Include=" + inner + "\n");
    const std::string without = write("without.conf", "Timeout=3\n");
    std::string error;
    {
        sample_values v;
        auto table = v.table(1);
        EXPECT_EQ(parse(with, table, error), SUCCEED) << error;
    }
    {
        sample_values v;
        auto table = v.table(1);
        EXPECT_EQ(parse(without, table, error), FAIL);
        EXPECT_EQ(error, "missing mandatory parameter [Hostname] in config file [" + without + "]");
    }
    {
        // A mandatory integer counts as missing while it is 0.
        int number = 0;
        std::vector<config_param> table{{"Number", &number, PARAM_INT, 1, 0, 0},
                                        {nullptr, nullptr, 0, 0, 0, 0}};
        // Strict is 0 because this table has no Timeout row; otherwise the file's only line would
        // fail as unknown before the mandatory check is reached.
        EXPECT_EQ(parse(without, table, error, 0, 0), FAIL);
        EXPECT_EQ(error, "missing mandatory parameter [Number] in config file [" + without + "]");
    }
}
