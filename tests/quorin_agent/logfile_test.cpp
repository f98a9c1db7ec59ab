#include "quorin_agent/logfile.h"

#include "log_fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

// One log[] reader state, as an item keeps it between checks.
struct reader {
    std::uint64_t lastlogsize = 0;
    std::int32_t mtime = 0;
    unsigned char skip_existing = 0;
    std::int32_t in_big_record = 0;
    std::int32_t incomplete = 0;
    check_budget budget{1000000, 1000000};

    int read(const std::string& path, const log_check_target& target,
             const expected_file* expected = nullptr)
    {
        budget.buffer_full = false;
        return process_log(path.c_str(), &lastlogsize, &mtime, &skip_existing, &in_big_record,
                           &incomplete, target, budget, expected);
    }
};

// Right for ASCII only, where the high byte is zero: "a\n" becomes 61 00 0A 00.
std::string utf16le(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

std::string utf16be(const std::string& ascii)
{
    std::string out;
    for (char c : ascii) {
        out += '\0';
        out += c;
    }
    return out;
}

std::string utf32(const std::string& ascii, bool big_endian)
{
    std::string out;
    // The explicit length 3 matters: built from the literal alone, the string would stop at the
    // first null and be empty. Big-endian 'a' is 00 00 00 61.
    for (char c : ascii)
        out += big_endian ? std::string("\0\0\0", 3) + c : c + std::string("\0\0\0", 3);
    return out;
}

// A reader with its scratch folder and the buffer stand-in, fresh for each
// test.
class ProcessLog : public ::testing::Test {
protected:
    scratch_folder dir;
    log_sink sink;
    const global_regexps none{};
    reader r;
};

}  // namespace

TEST(FindLineEnd, SingleByteTable)
{
    const line_end_format f = line_end_format_of("");
    const struct {
        std::string bytes;
        bool more_follows;
        bool found;
        std::size_t record_end, next;
    } cases[] = {
        {"ab\ncd", false, true, 2, 3},
        {"ab\r\ncd", false, true, 2, 4},
        {"ab\rcd", false, true, 2, 3},   // a lone carriage return ends a record
        {"ab\r", false, true, 2, 3},     // at the end of the file
        {"ab\r", true, false, 0, 0},     // perhaps the first half of CR LF
        {"abcd", false, false, 0, 0},
        {"\n", false, true, 0, 1},
        // Past the first blocks of eight bytes, behind other control bytes.
        {"\t\t\t\t\t\t\t\tabc\nx", false, true, 11, 12},
        {std::string("abcdefg\0\x0b\x0c", 10) + "ijklmn\r\n", false, true, 16, 18},
        {"0123456789abcde\n", false, true, 15, 16},
        {"0123\r56789abcdefghij", false, true, 4, 5},
        {"0123456789a\nbcdefghijk", false, true, 11, 12},
        {"0123456789abcdef\r", true, false, 0, 0},
        {"0123456789abcdef", false, false, 0, 0},
    };
    for (const auto& c : cases) {
        line_end e{};
        EXPECT_EQ(find_line_end(c.bytes.data(), 0, c.bytes.size(), f, c.more_follows, &e), c.found)
            << c.bytes;
        if (c.found) {
            EXPECT_EQ(e.record_end, c.record_end) << c.bytes;
            EXPECT_EQ(e.next, c.next) << c.bytes;
        }
    }
}

TEST(FindLineEnd, EncodingNamesIgnoreCase)
{
    EXPECT_EQ(line_end_format_of("utf-16le").char_size, 2u);
    EXPECT_EQ(line_end_format_of("UnicodeBig").lf[1], 0x0A);
    EXPECT_EQ(line_end_format_of("UTF32BE").char_size, 4u);
    EXPECT_EQ(line_end_format_of("WINDOWS-1251").char_size, 1u);
    // The Unicode code pages by number, as their names.
    EXPECT_EQ(line_end_format_of("1200").lf[0], 0x0A);
    EXPECT_EQ(line_end_format_of("1201").lf[1], 0x0A);
    EXPECT_EQ(line_end_format_of("12000").char_size, 4u);
    EXPECT_EQ(line_end_format_of("12001").cr[3], 0x0D);
}

TEST_F(ProcessLog, RecordsOfEveryEncoding)
{
    const struct {
        const char* encoding;
        std::string bytes;
        std::vector<std::string> values;
        bool incomplete;
    } cases[] = {
        {"", "a\r\nb\nc\rd", {"a", "b", "c"}, true},
        {"", "one\n\ntwo\n", {"one", "", "two"}, false},
        {"UTF-16", utf16le("a\r\nb\nc\rd\n"), {"a", "b", "c", "d"}, false},
        {"UTF-16LE", utf16le("x\ny"), {"x"}, true},
        {"UNICODEBIG", utf16be("a\r\nb\n"), {"a", "b"}, false},
        {"UTF-16BE", utf16be("a\rb\n"), {"a", "b"}, false},
        {"UTF-32", utf32("ab\r\ncd\n", false), {"ab", "cd"}, false},
        {"UTF-32BE", utf32("ab\ncd\n", true), {"ab", "cd"}, false},
        {"WINDOWS-1251", "\xC0\n", {"\xD0\x90"}, false},
        // A character cut by the end of the file: the record waits.
        {"UTF-16LE", utf16le("a\n") + "b", {"a"}, true},
    };
    for (const auto& c : cases) {
        dir.write("f.log", c.bytes);
        sink.values.clear();
        r = reader{};
        ASSERT_EQ(r.read(dir.file("f.log"), sink_target(none, "", c.encoding)), SUCCEED);
        EXPECT_EQ(sink.texts(), c.values) << c.encoding;
        EXPECT_EQ(r.incomplete, c.incomplete ? 1 : 0) << c.encoding;
    }
}

TEST_F(ProcessLog, PositionsFollowAcceptedRecords)
{
    dir.write("f.log", "a\r\nb\r\nc\r\n");
    ASSERT_EQ(r.read(dir.file("f.log"), sink_target(none, "^b$")), SUCCEED);
    ASSERT_EQ(sink.values.size(), 1u);
    EXPECT_EQ(sink.values[0].value, "b");
    EXPECT_EQ(sink.values[0].lastlogsize, 6u);
    EXPECT_TRUE(sink.values[0].has_mtime);
    EXPECT_EQ(r.lastlogsize, 9u);  // records that do not match count as read
    EXPECT_EQ(r.budget.analyse_left, 1000000 - 3);
    EXPECT_EQ(r.budget.send_left, 1000000 - 1);
}

TEST_F(ProcessLog, NothingNewIsNotOpenedAndAShrunkFileIsReadFromTheStart)
{
    dir.write("f.log", std::string(99, 'x') + "\n");
    r.lastlogsize = 100;
    ASSERT_EQ(r.read(dir.file("f.log"), sink_target(none)), SUCCEED);
    EXPECT_TRUE(sink.values.empty());

    r.lastlogsize = 5000;
    dir.write("f.log", "new\n");
    ASSERT_EQ(r.read(dir.file("f.log"), sink_target(none)), SUCCEED);
    EXPECT_EQ(sink.texts(), std::vector<std::string>{"new"});
    EXPECT_EQ(r.lastlogsize, 4u);
}

TEST_F(ProcessLog, AnUnterminatedRecordIsSentOnceItEnds)
{
    dir.write("f.log", "one\ntw");
    ASSERT_EQ(r.read(dir.file("f.log"), sink_target(none)), SUCCEED);
    EXPECT_EQ(sink.texts(), std::vector<std::string>{"one"});
    EXPECT_EQ(r.lastlogsize, 4u);
    EXPECT_EQ(r.incomplete, 1);
    dir.append("f.log", "o\n");
    ASSERT_EQ(r.read(dir.file("f.log"), sink_target(none)), SUCCEED);
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(r.lastlogsize, 8u);
    EXPECT_EQ(r.incomplete, 0);
}

TEST_F(ProcessLog, SkipExistingStartsAtTheEnd)
{
    dir.write("f.log", std::string(9999, 'x') + "\n");
    r.skip_existing = 1;
    ASSERT_EQ(r.read(dir.file("f.log"), sink_target(none)), SUCCEED);
    EXPECT_TRUE(sink.values.empty());
    EXPECT_EQ(r.lastlogsize, 10000u);
    EXPECT_EQ(r.skip_existing, 0);
}

TEST_F(ProcessLog, ALargeRecordIsSentOnceAndItsRestSkipped)
{
    dir.write("f.log", std::string(300000, 'x') + "\nnext\n");
    ASSERT_EQ(r.read(dir.file("f.log"), sink_target(none)), SUCCEED);
    ASSERT_EQ(sink.values.size(), 2u);
    EXPECT_EQ(sink.values[0].value, std::string(READ_BUFFER_SIZE, 'x'));
    EXPECT_EQ(sink.values[0].lastlogsize, READ_BUFFER_SIZE);
    EXPECT_EQ(sink.values[1].value, "next");
    EXPECT_EQ(r.lastlogsize, 300006u);
    EXPECT_EQ(r.in_big_record, 0);
}

TEST_F(ProcessLog, ACarriageReturnLineFeedAcrossTwoReadsIsOneLineEnd)
{
    // The first read ends between the CR and the LF.
    const std::string first(READ_BUFFER_SIZE - 1, 'a');
    dir.write("f.log", "x\n" + first.substr(2) + "\r\nb\n");
    ASSERT_EQ(r.read(dir.file("f.log"), sink_target(none)), SUCCEED);
    ASSERT_EQ(sink.values.size(), 3u);
    EXPECT_EQ(sink.values[2].value, "b");  // and no empty record between
}

TEST_F(ProcessLog, LimitsStopAfterTheLastAcceptedRecord)
{
    dir.write("f.log", "1\n2\n3\n4\n5\n");
    r.budget.send_left = 2;
    ASSERT_EQ(r.read(dir.file("f.log"), sink_target(none)), SUCCEED);
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(r.lastlogsize, 4u);

    r.budget.send_left = 100;
    r.budget.analyse_left = 2;
    ASSERT_EQ(r.read(dir.file("f.log"), sink_target(none, "^[35]$")), SUCCEED);
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(r.lastlogsize, 8u);  // 3 and 4 analysed
}

TEST_F(ProcessLog, ARefusedRecordIsReadAgainAndNothingAfterItIsSkipped)
{
    dir.write("f.log", "err 1\nok\nerr 2\nok\nerr 3\n");
    sink.accept = 1;
    ASSERT_EQ(r.read(dir.file("f.log"), sink_target(none, "err")), SUCCEED);
    EXPECT_TRUE(r.budget.buffer_full);
    EXPECT_EQ(sink.texts(), std::vector<std::string>{"err 1"});
    EXPECT_EQ(r.lastlogsize, 9u);  // before "err 2", whatever follows it

    sink.accept = -1;
    ASSERT_EQ(r.read(dir.file("f.log"), sink_target(none, "err")), SUCCEED);
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"err 1", "err 2", "err 3"}));
}

TEST_F(ProcessLog, TemplateAndReferenceFilters)
{
    dir.write("f.log", "user=ann id=12\nuser=bob id=x\nERROR user=cy id=7\n");
    global_regexps regexps;
    global_regexp_add(regexps, "ids", "id=[0-9]+", EXPR_REGEX_MATCH, 0, 1);
    global_regexp_add(regexps, "ids", "error", EXPR_NO_SUBSTRING, 0, 0);
    ASSERT_EQ(r.read(dir.file("f.log"), sink_target(regexps, "@ids", "", "\\0")), SUCCEED);
    EXPECT_EQ(sink.texts(), std::vector<std::string>{"id=12"});
}

namespace {

// All that one reading leaves behind, for comparing two readings.
struct reading {
    int ret;
    std::vector<std::pair<std::string, std::uint64_t>> values;
    std::uint64_t lastlogsize;
    std::int32_t incomplete, in_big_record;
    int analyse_left, send_left;
    bool buffer_full;

    bool operator==(const reading&) const = default;
};

std::string shown(const reading& r)
{
    std::string out = "ret " + std::to_string(r.ret) + " at " + std::to_string(r.lastlogsize) +
                      " incomplete " + std::to_string(r.incomplete) + " big " +
                      std::to_string(r.in_big_record) + " left " +
                      std::to_string(r.analyse_left) + "/" + std::to_string(r.send_left) +
                      (r.buffer_full ? " full" : "") + ":";
    for (const auto& [text, at] : r.values)
        out += " [" + text.substr(0, 40) + "]@" + std::to_string(at);
    return out;
}

// Random records made of pieces of the patterns below, every kind of line
// end and NUL bytes.
std::string random_log(std::uint32_t& state)
{
    static const char* const pieces[] = {"ab",  "ERROR ", "x1 failed", " failed", "fail", "a",
                                         "\n",  "\r",     "\r\n",      "\n",      "zz",   "b",
                                         "ERROR ab failed", "x22 failed\n"};
    auto next = [&](std::uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    };
    std::string out;
    const std::uint32_t count = next(120);
    for (std::uint32_t i = 0; i < count; i++)
        out += next(25) == 0 ? std::string(1, '\0') : pieces[next(std::size(pieces))];
    return out;
}

}  // namespace

// A record without what every passing record must contain is not filtered:
// each reading gives the same values, positions and counts as when every
// record is (the same pattern inside a group, which requires nothing).
TEST_F(ProcessLog, RecordsWithoutTheRequiredLiteralReadAsWhenAllAreFiltered)
{
    global_regexps regexps;
    global_regexp_add(regexps, "fast", "ERROR", EXPR_SUBSTRING, 0, 1);
    global_regexp_add(regexps, "fast", "x[0-9]+ failed", EXPR_REGEX_MATCH, 0, 1);
    global_regexp_add(regexps, "slow", "(ERROR)", EXPR_REGEX_MATCH, 0, 1);
    global_regexp_add(regexps, "slow", "(x[0-9]+ failed)", EXPR_REGEX_MATCH, 0, 1);
    const struct {
        const char* pattern;
        const char* every_record;  // matches what pattern matches, requiring nothing
        const char* output;
    } filters[] = {
        {"ERROR [a-z]+ failed", "(ERROR [a-z]+ failed)", ""},
        {"failed", "(failed)", "<\\0>"},
        {"x[0-9]+ failed", "(x[0-9]+ failed)", "\\0"},
        {"ab", "(ab)", ""},
        {"^ab", "(^ab)", ""},
        {"b$", "(b$)", ""},
        {"a", "(a)", ""},
        {"@fast", "@slow", ""},
    };
    const struct {
        int analyse, send;
        long long accept;
    } limits[] = {
        {1000000, 1000000, -1}, {5, 1000000, -1}, {1000000, 2, -1}, {1000000, 1000000, 3}};

    std::vector<std::string> logs;
    std::uint32_t state = 99;
    for (int i = 0; i < 40; i++)
        logs.push_back(random_log(state));
    // Past one read buffer: a passing record across its end, and a record
    // longer than the buffer with the literal beyond it.
    logs.push_back(numbered(1, 20164) + "ERROR ab failed\n" + numbered(1, 30));
    logs.push_back(std::string(300000, 'q') + " failed\nERROR a failed\nab\n");

    for (std::size_t l = 0; l < logs.size(); l++) {
        dir.write("f.log", logs[l]);
        for (const auto& f : filters) {
            ASSERT_FALSE(filter_required_literal(regexps, f.pattern, 1).empty()) << f.pattern;
            ASSERT_TRUE(filter_required_literal(regexps, f.every_record, 1).empty())
                << f.every_record;
            for (const auto& limit : limits) {
                std::vector<reading> readings;
                for (const char* pattern : {f.pattern, f.every_record}) {
                    reader one;
                    // Twice: the second reading goes on where the first stopped.
                    for (long long accept : {limit.accept, -1LL}) {
                        one.budget = {limit.analyse, limit.send};
                        sink.values.clear();
                        sink.accept = accept;
                        const int ret = one.read(dir.file("f.log"),
                                                 sink_target(regexps, pattern, "", f.output));
                        reading got{ret, {}, one.lastlogsize, one.incomplete, one.in_big_record,
                                    one.budget.analyse_left, one.budget.send_left,
                                    one.budget.buffer_full};
                        for (const sent_value& v : sink.values)
                            got.values.emplace_back(v.value, v.lastlogsize);
                        readings.push_back(got);
                    }
                }
                for (std::size_t k = 0; k < 2; k++)
                    ASSERT_EQ(readings[k], readings[k + 2])
                        << "log " << l << " pattern " << f.pattern << " limits " << limit.analyse
                        << "/" << limit.send << "/" << limit.accept << " reading " << k << "\n"
                        << shown(readings[k]) << "\n"
                        << shown(readings[k + 2]);
            }
        }
    }
}

TEST_F(ProcessLog, AMissingFileFails)
{
    EXPECT_EQ(r.read(dir.file("none.log"), sink_target(none)), FAIL);
}

TEST_F(ProcessLog, PositionsBeyondFourGigabytes)
{
    const std::uint64_t hole = 4'500'000'000ull;  // sparse: no disk space used
    dir.write("big.log", "");
    std::filesystem::resize_file(dir.file("big.log"), hole);
    dir.append("big.log", "a\nb\n");
    r.lastlogsize = hole;
    ASSERT_EQ(r.read(dir.file("big.log"), sink_target(none)), SUCCEED);
    ASSERT_EQ(sink.texts(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(sink.values[0].lastlogsize, hole + 2);
    EXPECT_EQ(r.lastlogsize, hole + 4);
}

TEST_F(ProcessLog, AFileDeletedOrReplacedBetweenChecks)
{
    dir.write("f.log", "one\ntwo\n");
    ASSERT_EQ(r.read(dir.file("f.log"), sink_target(none)), SUCCEED);
    dir.remove("f.log");
    EXPECT_EQ(r.read(dir.file("f.log"), sink_target(none)), FAIL);
    EXPECT_EQ(r.lastlogsize, 8u);  // the position is kept
    dir.write("f.log", "three\n");
    ASSERT_EQ(r.read(dir.file("f.log"), sink_target(none)), SUCCEED);
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"one", "two", "three"}));
}

// A rotated file's list is made before it is read: by then the name may hold
// a file truncated and written again past its listed size, whose lines are
// not the ones listed. It is left for the next check.
TEST_F(ProcessLog, AFileWhoseFirstBytesChangedSinceItWasListedIsNotRead)
{
    dir.write("f.log", "one\ntwo\n");
    const std::string listed_head = "one\ntwo\n";
    const expected_file listed{0, {}, listed_head.size(), false, listed_head};
    dir.write("f.log", "three\nfour\nfive\n");
    ASSERT_EQ(r.read(dir.file("f.log"), sink_target(none), &listed), SUCCEED);
    EXPECT_TRUE(sink.values.empty());
    EXPECT_EQ(r.lastlogsize, 0u);
    dir.write("f.log", "one\ntwo\nthree\n");
    ASSERT_EQ(r.read(dir.file("f.log"), sink_target(none), &listed), SUCCEED);
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"one", "two", "three"}));
}

// Truncated and written again past the reader's position while it is read,
// the file holds other lines there: they are the new content's, read from
// its start by a later check, and the position stays at the end of what was
// read of the listed content.
TEST_F(ProcessLog, AFileTruncatedAndRewrittenWhileItIsReadIsNotReadOn)
{
    const std::string listed_head = "one\ntwo\n";
    dir.write("f.log", listed_head);
    sink.on_value = [&] {
        if (sink.values.size() == 1)
            dir.write("f.log", "three\nfour\nfive\nsix\n");
    };
    const expected_file listed{0, {}, listed_head.size(), false, listed_head};
    ASSERT_EQ(r.read(dir.file("f.log"), sink_target(none), &listed), SUCCEED);
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(r.lastlogsize, listed_head.size());
}

// A file listed empty (or short) and read further hands back the first
// bytes it has now, so that a later copy of it can be told by them.
TEST_F(ProcessLog, AFileListedShortGivesItsFirstBytesAsRead)
{
    dir.write("f.log", "");
    std::string fresh;
    const expected_file listed{0, {}, 0, false, "", &fresh, 8};
    dir.write("f.log", "one\ntwo\nthree\n");
    ASSERT_EQ(r.read(dir.file("f.log"), sink_target(none), &listed), SUCCEED);
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(fresh, "one\ntwo\n");
}
