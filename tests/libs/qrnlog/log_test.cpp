#include "qrnlog/log.h"

#include "log_files.h"

#include "qrncommon/common.h"
#include "qrncommon/console.h"
#include "qrnlog/log_platform.h"
#include "support/api_override.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <thread>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

#if defined(_WIN32)
// Windows reports the full exit code, so exit(-1) is seen as -1.
constexpr int EXIT_MINUS_ONE = -1;
#else
// POSIX passes on only the low eight bits of the exit status, and -1 & 0xff is 255.
constexpr int EXIT_MINUS_ONE = 255;
#endif

constexpr std::size_t MEGABYTE = 1048576;

// "%6li:%.4d%.2d%.2d:%.2d%.2d%.2d.%03ld " then the message.
const std::regex line_pattern(R"(^( *\d+):(\d{4})(\d{2})(\d{2}):(\d{2})(\d{2})(\d{2})\.(\d{3}) (.*)$)");

// Builds the expected first field with the same width as the log prefix: id 1234 becomes two
// spaces and 1234, while an id of more than six digits widens the field.
std::string thread_field()
{
    char field[32];
    std::snprintf(field, sizeof(field), "%6li", qrn_thread_id());
    return field;
}

// The message part of a log line, after checking the prefix.
std::string message_of(const std::string& line)
{
    // The match only points into the line; returning group 9 as std::string copies the text, so
    // the result does not depend on the line staying alive.
    std::smatch match;
    if (!std::regex_match(line, match, line_pattern)) {
        // ASSERT macros return without a value and cannot be used here. This records the failure
        // and goes on, and the caller's comparison then runs against an empty message.
        ADD_FAILURE() << "not a log line: " << line;
        return {};
    }
    return match[9];
}

class log_test : public ::testing::Test {
protected:
    log_test() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void TearDown() override
    {
        close_log();
        open_log(LOG_TYPE_CONSOLE, LVL_WARNING, nullptr);
    }
    void open_file(int level = LVL_DEBUG) { open_log(LOG_TYPE_FILE, level, path.c_str()); }

    scoped_override<log_settings> settings{log_config, log_settings{}};
    // Must stay declared before path, whose initialiser calls it; members are initialised in order
    // of declaration.
    temp_folder folder;
    std::string path = folder.utf8("agent.log");
};

TEST_F(log_test, file_line_has_thread_date_time_and_milliseconds)
{
    open_file();
    qrn_log(LVL_WARNING, "disk %s is %d%% full", "C:", 97);

    const auto lines = read_lines(folder.file("agent.log"));
    ASSERT_EQ(lines.size(), 1u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, line_pattern)) << lines[0];
    // Compares the padding as well as the digits, since group 1 includes the leading spaces.
    EXPECT_EQ(match[1], thread_field());
    const int month = std::stoi(match[3]);
    const int day = std::stoi(match[4]);
    EXPECT_TRUE(month >= 1 && month <= 12) << lines[0];
    EXPECT_TRUE(day >= 1 && day <= 31) << lines[0];
    EXPECT_LE(std::stoi(match[5]), 23);
    EXPECT_LE(std::stoi(match[6]), 59);
    // 60 is allowed because tm_sec may hold a leap second.
    EXPECT_LE(std::stoi(match[7]), 60);
    EXPECT_EQ(match[9], "disk C: is 97% full");
}

TEST_F(log_test, file_is_created_at_open_and_appended_to)
{
    write_file(folder.file("agent.log"), "earlier line\n");
    open_file();
    qrn_log(LVL_INFORMATION, "first");
    qrn_log(LVL_ERROR, "second");

    const auto lines = read_lines(folder.file("agent.log"));
    // One line was there before the open and two were added, so an open that truncated would leave
    // only two.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "earlier line");
    EXPECT_EQ(message_of(lines[1]), "first");
    EXPECT_EQ(message_of(lines[2]), "second");
}

// A command or a value with a line feed would otherwise write a line that
// looks like the agent's own.
TEST_F(log_test, control_characters_in_a_message_are_escaped)
{
    open_file();
    qrn_log(LVL_WARNING, "Executing command '%s'", "echo a\n  1234:20270101:000000.000 forged\r\t\x1b[2J");
    const auto lines = read_lines(folder.file("agent.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(message_of(lines[0]),
              "Executing command 'echo a\\n  1234:20270101:000000.000 forged\\r\\t\\x1B[2J'");
}

TEST(log_escape, spells_out_every_control_character)
{
    const struct {
        std::string text;
        std::string escaped;
    } cases[] = {
        {"plain C:\\path [x]", "plain C:\\path [x]"},
        {"a\nb", "a\\nb"},
        {"\r\n", "\\r\\n"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\x7f\x01", "\\x7F\\x01"},
        {"\xc2\x9b" "31m", "\\u009B31m"},        // C1 CSI in UTF-8
        {"caf\xc3\xa9 \xc2\xa0", "caf\xc3\xa9 \xc2\xa0"},  // other UTF-8 stays
        {"\xc2", "\xc2"},                       // a lone lead byte stays
    };
    for (const auto& c : cases)
        EXPECT_EQ(log_escape(c.text), c.escaped) << c.text;
}

TEST_F(log_test, file_message_longer_than_64_kilobytes_is_written_whole)
{
    open_file();
    const std::string value(100000, 'v');
    qrn_log(LVL_WARNING, "got [%s]", value.c_str());
    const auto lines = read_lines(folder.file("agent.log"));
    ASSERT_EQ(lines.size(), 1u);
    // Prefix checked on a short copy: std::regex recurses per character.
    const std::size_t prefix = lines[0].find("got [");
    ASSERT_NE(prefix, std::string::npos);
    EXPECT_EQ(message_of(lines[0].substr(0, prefix) + "x"), "x");
    EXPECT_EQ(lines[0].substr(prefix), "got [" + value + "]");
}

// One row of the filter table: the level given to open_log, the level of the message, and whether
// it should come out.
struct level_case {
    int max_level;
    int level;
    bool written;
};

class log_level_test : public log_test, public ::testing::WithParamInterface<level_case> {};

// %n shows whether the text was formatted at all, not only whether it was written.
TEST_P(log_level_test, message_is_formatted_only_when_written)
{
    const level_case c = GetParam();
    open_file(c.max_level);
    // %n can only store a count of zero or more, so -1 surviving means the format was never
    // processed. After "abc" it stores 3.
    int formatted = -1;
    qrn_log(c.level, "abc%n", &formatted);

    EXPECT_EQ(formatted, c.written ? 3 : -1);
    // The query answers with the SUCCEED and FAIL codes, not a bool, and must agree with what
    // qrn_log really does; callers could otherwise skip messages that would be written.
    EXPECT_EQ(log_level_enabled(c.level), c.written ? SUCCEED : FAIL);
    EXPECT_EQ(read_lines(folder.file("agent.log")).size(), c.written ? 1u : 0u);
}

// The limit is inclusive for ordinary levels: debug passes at 4 but not at 3. Information passes
// even at 1, where an error is dropped, and LVL_NONE as a message level is not written even at 4.
INSTANTIATE_TEST_SUITE_P(levels, log_level_test,
                         ::testing::Values(level_case{3, LVL_DEBUG, false},
                                           level_case{3, LVL_WARNING, true},
                                           level_case{3, LVL_CRITICAL, true},
                                           level_case{4, LVL_DEBUG, true},
                                           level_case{1, LVL_ERROR, false},
                                           level_case{1, LVL_CRITICAL, true},
                                           level_case{1, LVL_INFORMATION, true},
                                           level_case{4, LVL_NONE, false},
                                           level_case{4, 5, false}));

TEST_F(log_test, level_zero_keeps_the_console_and_writes_only_information)
{
    // A path is given, yet with level zero no file may appear and output stays on stderr.
    open_log(LOG_TYPE_FILE, LVL_NONE, path.c_str());
    ::testing::internal::CaptureStderr();
    qrn_log(LVL_CRITICAL, "dropped");
    qrn_log(LVL_INFORMATION, "kept");
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE(std::filesystem::exists(folder.file("agent.log")));
    // Comparing the whole of stderr also proves that the critical message left no trace.
    EXPECT_EQ(err, program_name + " [" + std::to_string(qrn_thread_id()) + "]: kept\n");
}

// The label holds its own colon and space, so the empty one for information leaves nothing between
// the prefix and the message.
struct console_case {
    int level;
    const char* label;
};

class log_console_test : public log_test, public ::testing::WithParamInterface<console_case> {};

TEST_P(log_console_test, console_form_names_the_level)
{
    open_log(LOG_TYPE_CONSOLE, LVL_DEBUG, nullptr);
    ::testing::internal::CaptureStderr();
    qrn_log(GetParam().level, "value %d", 42);
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(err, program_name + " [" + std::to_string(qrn_thread_id()) + "]: " +
                       GetParam().label + "value 42\n");
}

INSTANTIATE_TEST_SUITE_P(levels, log_console_test,
                         ::testing::Values(console_case{LVL_CRITICAL, "ERROR: "},
                                           console_case{LVL_ERROR, "Error: "},
                                           console_case{LVL_WARNING, "Warning: "},
                                           console_case{LVL_DEBUG, "DEBUG: "},
                                           console_case{LVL_INFORMATION, ""}));

TEST_F(log_test, console_message_is_cut_at_64_kilobytes)
{
    open_log(LOG_TYPE_CONSOLE, LVL_WARNING, nullptr);
    const std::string big(70000, 'm');
    ::testing::internal::CaptureStderr();
    qrn_log(LVL_INFORMATION, "%s", big.c_str());
    const std::string err = ::testing::internal::GetCapturedStderr();

    const std::string prefix = program_name + " [" + std::to_string(qrn_thread_id()) + "]: ";
    // Of 70000 characters 65535 remain, one less than 64 KB, and the newline still follows the cut
    // text.
    EXPECT_EQ(err, prefix + std::string(65535, 'm') + "\n");
}

TEST_F(log_test, closed_file_log_falls_back_to_the_console)
{
    open_file();
    close_log();
    ::testing::internal::CaptureStderr();
    qrn_log(LVL_INFORMATION, "after close");
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_THAT(err, HasSubstr("after close"));
    // The message must move to the console, not appear in both places.
    EXPECT_TRUE(read_lines(folder.file("agent.log")).empty());
}

// One row of the rotation table: bytes in the file beforehand, the configured limit in megabytes,
// and whether a .old file is expected.
struct rotation_case {
    std::size_t size_before;
    int limit_mb;
    bool rotates;
};

class log_rotation_test : public log_test, public ::testing::WithParamInterface<rotation_case> {};

TEST_P(log_rotation_test, rotates_only_above_the_limit)
{
    const rotation_case c = GetParam();
    scoped_override limit(log_config.log_file_size, c.limit_mb);
    const std::string before(c.size_before, 'x');
    write_file(folder.file("agent.log"), before);
    open_file();
    qrn_log(LVL_WARNING, "next");

    if (c.rotates) {
        EXPECT_EQ(read_file(folder.file("agent.log.old")), before);
        const auto lines = read_lines(folder.file("agent.log"));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(message_of(lines[0]), "next");
    } else {
        EXPECT_FALSE(std::filesystem::exists(folder.file("agent.log.old")));
        const std::string after = read_file(folder.file("agent.log"));
        EXPECT_EQ(after.substr(0, before.size()), before);
        EXPECT_THAT(after.substr(before.size()), HasSubstr(" next"));
    }
}

// Sizes lie just below, at and just above the limit. The last row shows that a limit of 0 turns
// rotation off, even for a 3 MB file.
INSTANTIATE_TEST_SUITE_P(sizes, log_rotation_test,
                         ::testing::Values(rotation_case{MEGABYTE - 1, 1, false},
                                           rotation_case{MEGABYTE, 1, false},
                                           rotation_case{MEGABYTE + 1, 1, true},
                                           rotation_case{2 * MEGABYTE, 2, false},
                                           rotation_case{2 * MEGABYTE + 1, 2, true},
                                           rotation_case{3 * MEGABYTE, 0, false}));

TEST_F(log_test, stale_old_file_is_replaced)
{
    const std::string before(MEGABYTE + 10, 'y');
    write_file(folder.file("agent.log"), before);
    write_file(folder.file("agent.log.old"), "stale");
    open_file();
    qrn_log(LVL_WARNING, "next");

    // The old file must hold exactly the rotated content, with nothing of "stale" left before or
    // after it.
    EXPECT_EQ(read_file(folder.file("agent.log.old")), before);
}

// A directory that cannot be removed stands in the way of the rename.
TEST_F(log_test, failed_rename_truncates_and_says_why)
{
    std::filesystem::create_directories(folder.file("agent.log.old"));
    // An empty directory could simply be deleted to make room; the file inside prevents that.
    write_file(folder.file("agent.log.old") / "keep", "keep");
    write_file(folder.file("agent.log"), std::string(MEGABYTE + 1, 'z'));
    open_file();
    qrn_log(LVL_WARNING, "after truncation");

    const std::string old_path = path + ".old";
    const auto lines = read_lines(folder.file("agent.log"));
    // The two explanations come first and the caller's message last; the megabyte of filler is
    // gone.
    ASSERT_EQ(lines.size(), 3u);
    // Only the start is compared, because the error number and text after the bracket depend on
    // the platform.
    EXPECT_THAT(message_of(lines[0]),
                StartsWith("cannot rename log file \"" + path + "\" to \"" + old_path + "\": ["));
    EXPECT_EQ(message_of(lines[1]),
              "Logfile \"" + path +
                  "\" size reached configured limit LogFileSize. Renaming the logfile to \"" +
                  old_path +
                  "\" and starting a new logfile failed. The logfile was truncated and "
                  "started from beginning.");
    EXPECT_EQ(message_of(lines[2]), "after truncation");
    EXPECT_TRUE(std::filesystem::is_directory(folder.file("agent.log.old")));
}

// Several threads cross the limit together: one rotation, no torn or lost lines.
TEST_F(log_test, concurrent_writers_keep_lines_whole_across_rotation)
{
    constexpr int writers = 4;
    constexpr int lines_each = 250;
    std::string filler;
    const std::string filler_line = std::string(99, 'f') + "\n";
    // Fills with 100-byte lines up to 1044500 bytes, about 4 KB short of the limit. At more than
    // 80 bytes a log line, the limit is crossed after some 50 of the 1000 lines, while the writers
    // are still busy. The rest stays far below 1 MB, so no second rotation is due.
    while (filler.size() + filler_line.size() <= MEGABYTE - 4000)
        filler += filler_line;
    write_file(folder.file("agent.log"), filler);
    open_file();

    const std::string payload(40, 'p');
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        // w is copied because the loop changes it; payload may be a reference since the threads
        // are joined before it goes out of scope.
        threads.emplace_back([w, &payload] {
            for (int n = 0; n < lines_each; ++n)
                qrn_log(LVL_WARNING, "writer %d line %d %s", w, n, payload.c_str());
        });
    }
    for (auto& t : threads)
        t.join();

    ASSERT_TRUE(std::filesystem::exists(folder.file("agent.log.old")));
    std::set<std::string> seen;
    std::size_t total = 0;
    const std::regex message_pattern("writer [0-9] line [0-9]+ p{40}");
    for (const char* name : {"agent.log.old", "agent.log"}) {
        for (const std::string& line : read_lines(folder.file(name))) {
            // Filler carries no log prefix, so message_of would report it as a failure.
            if (line == filler_line.substr(0, 99))
                continue;
            const std::string message = message_of(line);
            EXPECT_TRUE(std::regex_match(message, message_pattern)) << line;
            seen.insert(message);
            ++total;
        }
    }
    // total counts lines and seen counts distinct messages. Only when both equal 4 * 250 = 1000 is
    // nothing lost and nothing written twice.
    EXPECT_EQ(total, static_cast<std::size_t>(writers * lines_each));
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(writers * lines_each));
    // The old file must still begin with the filler; a second rotation would have replaced it with
    // later log lines.
    EXPECT_THAT(read_file(folder.file("agent.log.old")), StartsWith(filler));
}

TEST_F(log_test, too_long_path_ends_the_program)
{
    const std::string long_path(2048, 'a');
    // EXPECT_EXIT runs the call in a child process and checks both its exit code and its stderr,
    // so the log of this process is not touched.
    EXPECT_EXIT(open_log(LOG_TYPE_FILE, LVL_WARNING, long_path.c_str()),
                ::testing::ExitedWithCode(EXIT_MINUS_ONE), "too long path for logfile");
}

TEST_F(log_test, unopenable_file_ends_the_program)
{
    const std::string missing = folder.utf8("no_such_folder") + "/agent.log";
    EXPECT_EXIT(open_log(LOG_TYPE_FILE, LVL_WARNING, missing.c_str()),
                ::testing::ExitedWithCode(EXIT_MINUS_ONE), "unable to open log file");
}

TEST(log_error_text, strerror_text_shows_number_and_text)
{
    for (int number : {ENOENT, EACCES, EINVAL}) {
        EXPECT_EQ(std::string(strerror_text(number)),
                  "[" + std::to_string(number) + "] " + std::strerror(number));
    }
}

TEST(log_error_text, each_thread_keeps_its_own_strerror_text)
{
    const char* mine = strerror_text(ENOENT);
    // Copied before the other thread runs; comparing the pointer with itself later would prove
    // nothing.
    const std::string expected = mine;
    std::thread other([] { strerror_text(EACCES); });
    other.join();
    EXPECT_EQ(std::string(mine), expected);
}

// size is the capacity passed to compose_error_text, including the terminating zero, and may be
// smaller than the real buffer.
struct compose_case {
    std::size_t size;
    const char* text;
    const char* expected;
};

TEST(log_error_text, compose_strips_line_ends_and_cuts_at_characters)
{
    const compose_case cases[] = {
        {64, "Access is denied.\r\n", "[0x00000005] Access is denied."},
        {64, "trailing  \r\n \n", "[0x00000005] trailing"},
        {64, "", "[0x00000005] "},
        // 13 bytes of prefix leave 3: the two-byte letter would not fit whole.
        {17, "ab\xc3\xa9", "[0x00000005] ab"},
        {18, "ab\xc3\xa9", "[0x00000005] ab\xc3\xa9"},
    };
    for (const compose_case& c : cases) {
        char buffer[64];
        // Spaces and line ends are stripped from the message only: with an empty text the space
        // that ends the prefix remains. With size 18 there is room for 17 bytes, 13 of prefix and
        // all 4 of the text.
        compose_error_text(buffer, c.size, 5, c.text);
        EXPECT_EQ(std::string(buffer), c.expected) << c.text;
    }
}

}  // namespace
