#include "quorin_agent/logrt.h"
#include "quorin_agent/logrt_list.h"
#include "quorin_agent/logrt_match.h"

#include "log_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <thread>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

// One log[]/logrt[] item's state between checks.
struct item {
    std::uint64_t lastlogsize = 0;
    std::int32_t mtime = 0;
    unsigned char skip_existing = 0;
    std::int32_t in_big_record = 0;
    std::int32_t file_id_mode = 0;
    std::int32_t error_count = 0;
    std::vector<logfile_entry> logfiles;

    void check(int is_logrt, const std::string& parameter, int send = 1000000)
    {
        const global_regexps none;
        const log_item_state state{&lastlogsize,   &mtime,        &skip_existing, &in_big_record,
                                   &file_id_mode, &error_count, &logfiles};
        check_budget budget{4 * send, send};
        ASSERT_EQ(process_logrt(is_logrt, parameter.c_str(), state, sink_target(none), budget),
                  SUCCEED);
    }
};

// How often each numbered line arrived.
std::map<int, int> arrivals(const log_sink& sink)
{
    std::map<int, int> seen;
    for (const sent_value& v : sink.values) {
        int n = 0;
        if (std::sscanf(v.value.c_str(), "line %d", &n) == 1)
            seen[n]++;
        else
            ADD_FAILURE() << "unexpected value '" << v.value << "'";
    }
    return seen;
}

// Every line from..to arrived once, leaving out those no reader can see.
void expect_exactly_once(const log_sink& sink, int from, int to,
                         const std::vector<int>& unseen = {})
{
    std::map<int, int> seen = arrivals(sink);
    for (int n : unseen)
        seen.erase(n);
    int lost = 0, repeated = 0;
    for (int i = from; i <= to; i++) {
        if (std::find(unseen.begin(), unseen.end(), i) != unseen.end())
            continue;
        auto it = seen.find(i);
        if (it == seen.end())
            lost++;
        else if (it->second > 1)
            repeated += it->second - 1;
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(repeated, 0);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(to - from + 1) - unseen.size());
}

// The numbers of the lines sent, in the order they were sent.
std::vector<int> sent_order(const log_sink& sink)
{
    std::vector<int> order;
    for (const sent_value& v : sink.values)
        order.push_back(std::atoi(v.value.c_str() + 5));
    return order;
}

std::vector<int> up_to(int last)
{
    std::vector<int> all;
    for (int i = 1; i <= last; i++)
        all.push_back(i);
    return all;
}

// Now and then a few lines between a copy and its truncation: they are in
// neither file, so no reader can see them.
template <typename Write>
void write_in_copy_window(std::mt19937& random, int next, std::vector<int>& in_window,
                          Write write)
{
    if (random() % 4 != 0)
        return;
    const int count = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < count; i++)
        in_window.push_back(next + i);
    write(count);
}

// Every file operation under Wine is a round trip to its server: the
// tortures run fewer rounds there than natively, where the logic is the same.
#ifdef _WIN32
constexpr int TORTURE_SCALE = 2;
#else
constexpr int TORTURE_SCALE = 1;
#endif

}  // namespace

TEST(SplitFilename, DirectoryAndPattern)
{
    scratch_folder dir;
    std::filesystem::create_directories(dir.file("sub"));
    std::string d, f;
    ASSERT_EQ(split_filename((dir.dir() + "app.*\\.log").c_str(), &d, &f), SUCCEED);
    EXPECT_EQ(d, dir.dir());
    EXPECT_EQ(f, "app.*\\.log");
    // The split nearest the end naming a directory wins; what follows may
    // contain separators.
    const std::string sep(1, LOG_PATH_SEPARATOR);
    ASSERT_EQ(split_filename((dir.dir() + "sub" + sep + "x").c_str(), &d, &f), SUCCEED);
    EXPECT_EQ(d, dir.dir() + "sub" + sep);
    ASSERT_EQ(split_filename((dir.dir() + "nosuch" + sep + "x").c_str(), &d, &f), SUCCEED);
    EXPECT_EQ(d, dir.dir());
    EXPECT_EQ(f, "nosuch" + sep + "x");

    EXPECT_EQ(split_filename(dir.dir().c_str(), &d, &f), FAIL);  // ends with the separator
    EXPECT_EQ(split_filename("", &d, &f), FAIL);
    EXPECT_EQ(split_filename("no-separator", &d, &f), FAIL);
    EXPECT_EQ(split_filename((std::string(300, 'a') + sep + "x").c_str(), &d, &f), FAIL);
}

TEST(AddLogfile, SortedByTimeThenNameWithoutDuplicates)
{
    std::vector<logfile_entry> list;
    add_logfile(list, "b", 10, 1);
    add_logfile(list, "a", 20, 1);
    add_logfile(list, "a", 10, 1);
    add_logfile(list, "b", 10, 5);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].filename, "a");
    EXPECT_EQ(list[0].mtime, 10);
    EXPECT_EQ(list[1].filename, "b");
    EXPECT_EQ(list[1].size, 1u);
    EXPECT_EQ(list[2].mtime, 20);
    EXPECT_EQ(list[0].md5size, -1);
}

// A matrix from rows of '0' and '1' joined by '|'.
old2new_matrix matrix(const std::string& rows)
{
    const std::size_t new_num = rows.find('|') == std::string::npos ? rows.size() : rows.find('|');
    const std::size_t old_num = (rows.size() + 1) / (new_num + 1);
    old2new_matrix m(old_num, new_num);
    for (std::size_t i = 0; i < old_num; i++) {
        for (std::size_t j = 0; j < new_num; j++)
            m.set(i, j, rows[i * (new_num + 1) + j] == '1');
    }
    return m;
}

TEST(ResolveOld2New, EachOldFileMapsToOneNewFileAtMost)
{
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"11", "10"},                     // two new files match one old file
        {"1|1", "0|1"},                   // two old files match one new file: the last
        {"100|110|011", "100|010|001"},   // a protected pair stays, the rest around it
        {"110|110", "100|010"},           // first free column, rows from the top
        {"11|11|11", "00|10|01"},         // more old than new: from the bottom, the right
        {"10|01", "10|01"},               // unique already: untouched
        {"0", "0"},
    };
    for (const auto& c : cases) {
        old2new_matrix m = matrix(c.before);
        resolve_old2new(m);
        EXPECT_EQ(m.text(), c.after) << c.before;
    }
}

// An entry as a list holds it, first bytes and all, without a file.
logfile_entry entry(const char* name, const std::string& head, std::uint64_t size,
                    std::uint64_t ino, std::uint64_t processed = 0, std::int32_t mtime = 0)
{
    logfile_entry f;
    f.filename = name;
    f.mtime = mtime;
    f.size = size;
    f.ino_lo = ino;
    f.processed_size = processed;
    set_head(f, head);
    f.size = size;
    return f;
}

TEST(MapCopies, AGoneOrTruncatedFileMapsToItsCopy)
{
    const struct {
        const char* what;
        std::vector<logfile_entry> old_files;
        std::vector<logfile_entry> new_files;
        const char* mapped;
    } cases[] = {
        {"copy and truncate: the copy is the old file",
         {entry("app.log", "one\ntwo\n", 8, 1, 8)},
         {entry("app.log.1", "one\ntwo\nthree\n", 14, 2), entry("app.log", "new\n", 4, 1)},
         "10"},
        {"the file itself, written anew to the same size, is no copy",
         {entry("app.log", "one\n", 4, 1, 4)},
         {entry("app.log", "one\n", 4, 1, 0, 5)},
         "0"},
        {"the same file grown is mapped already",
         {entry("app.log", "one\n", 4, 1, 4)},
         {entry("app.log.1", "one\ntwo\n", 8, 1)},
         "1"},
        {"a copy shorter than what was read is another file",
         {entry("app.log", "one\ntwo\n", 8, 1, 8)},
         {entry("app.log.1", "one\n", 4, 2)},
         "0"},
        {"other first bytes: no copy",
         {entry("app.log", "one\n", 4, 1, 4)},
         {entry("app.log.1", "two\n", 4, 2)},
         "0"},
        {"an old file never read has no copy to find",
         {entry("app.log", "one\n", 4, 1, 0)},
         {entry("app.log.1", "one\n", 4, 2)},
         "0"},
    };
    for (const auto& c : cases) {
        old2new_matrix m = setup_old2new(c.old_files, c.new_files, 1);
        map_copies(m, c.old_files, c.new_files, 1);
        EXPECT_EQ(m.text(), c.mapped) << c.what;
    }
}

TEST(FindPrefixCopies, ACopyBeingWrittenFollowsItsOriginal)
{
    // The original, listed before and read to 9; a copy of its first bytes.
    const std::vector<logfile_entry> old_files = {entry("app.log", "one\ntwo\n", 8, 1, 8)};
    const std::vector<logfile_entry> new_files = {entry("app.log.1", "one\n", 4, 2),
                                                  entry("app.log", "one\ntwo\nsix\n", 12, 1)};
    old2new_matrix m = setup_old2new(old_files, new_files, 1);
    EXPECT_EQ(m.text(), "01");
    const auto copies = find_prefix_copies(m, old_files, new_files, 1);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].copy, 0u);
    EXPECT_EQ(copies[0].original, 1u);
    // Without identities nothing tells a copy from its original.
    EXPECT_TRUE(find_prefix_copies(m, old_files, new_files, 0).empty());
}

TEST(IsSameFile, MetadataThenDigest)
{
    logfile_entry a, b;
    a.size = 100;
    b.size = 100;
    a.mtime = b.mtime = 5;
    a.md5size = b.md5size = 100;
    EXPECT_EQ(is_same_file(a, b, 0), 1);
    b.md5buf[0] = 1;
    EXPECT_EQ(is_same_file(a, b, 0), 0);  // same name and size, other digest
    b.md5buf[0] = 0;
    b.ino_lo = 7;
    EXPECT_EQ(is_same_file(a, b, 1), 0);  // another file index
    EXPECT_EQ(is_same_file(a, b, 0), 1);
    b.ino_lo = 0;
    b.mtime = 6;
    EXPECT_EQ(is_same_file(a, b, 1), 0);  // written to but did not grow
    b.size = 50;
    EXPECT_EQ(is_same_file(a, b, 1), 0);  // smaller
    b.md5size = -1;
    b.size = 200;
    EXPECT_EQ(is_same_file(a, b, 1), 0);  // not hashed
}

class Rotation : public ::testing::Test {
protected:
    scratch_folder dir;
    log_sink sink;
    item it;
    std::string pattern() const { return dir.dir() + "app\\.log.*"; }
    void check() { it.check(1, pattern()); }
    // app.log.1 (lines 1 to 5) written before app.log (6 to 10); `rotate`
    // runs once, when the check has taken its first value.
    void rotate_at_first_value(std::function<void()> rotate)
    {
        dir.write("app.log.1", numbered(1, 5));
        dir.set_mtime("app.log.1", -20);
        dir.write("app.log", numbered(6, 10));
        dir.set_mtime("app.log", -10);
        sink.on_value = [rotate = std::move(rotate), rotated = false]() mutable {
            if (rotated)
                return;
            rotated = true;
            rotate();
        };
    }
};

TEST_F(Rotation, ACheckWhileTheCopyIsBeingWrittenSendsNothingTwice)
{
    dir.write("app.log", numbered(1, 100));
    check();
    dir.append("app.log", numbered(101, 110));
    // The copy exists, empty, then holds part of the original, then all of it.
    dir.write("app.log.1", "");
    check();
    dir.write("app.log.1", numbered(1, 50));
    check();
    dir.write("app.log.1", dir.read("app.log"));
    std::filesystem::resize_file(dir.file("app.log"), 0);
    dir.append("app.log", numbered(111, 115));
    check();
    check();
    expect_exactly_once(sink, 1, 115);
}

// A renamed file and its successor written in the same second sort by name;
// checks with nothing new must not swap them, or a later copy-and-truncate
// starts from the wrong file and sends the new lines before the copy's.
TEST_F(Rotation, ChecksWithNothingNewKeepTheOrderFilesWereReadIn)
{
    const auto now = std::filesystem::file_time_type::clock::now();
    auto stamp = [&](const char* name, int seconds) {
        std::filesystem::last_write_time(dir.file(name), now + std::chrono::seconds(seconds));
    };
    dir.write("app.log", numbered(1, 5));
    stamp("app.log", -20);
    check();
    dir.append("app.log", numbered(6, 8));
    dir.rename("app.log", "app.log.1");
    dir.write("app.log", numbered(9, 10));
    stamp("app.log.1", -10);
    stamp("app.log", -10);
    check();
    check();
    dir.append("app.log", numbered(11, 13));
    std::filesystem::copy_file(dir.file("app.log"), dir.file("app.log.2"));
    std::filesystem::resize_file(dir.file("app.log"), 0);
    dir.append("app.log", numbered(14, 15));
    stamp("app.log.2", 0);
    stamp("app.log", 0);
    check();
    EXPECT_EQ(sent_order(sink), up_to(15));
}

// Rotated while the check reads an older file: the files listed are read
// under the names they have now, in the order they were written, in the
// same check (left for the next one, a busy rotation deletes them first).
TEST_F(Rotation, FilesRenamedWhileTheCheckReadsAreReadUnderTheirNewNames)
{
    rotate_at_first_value([this] {
        dir.rename("app.log.1", "app.log.2");
        dir.rename("app.log", "app.log.1");
        dir.write("app.log", numbered(11, 12));
    });
    check();
    EXPECT_EQ(sent_order(sink), up_to(10));
    check();
    EXPECT_EQ(sent_order(sink), up_to(12));
    EXPECT_EQ(it.error_count, 0);
}

// Copied and truncated while the check reads an older file: reading stops
// there; the next check reads the copy, then the new content.
TEST_F(Rotation, AFileTruncatedBeforeItsTurnEndsTheCheckAndIsReadInOrderNext)
{
    rotate_at_first_value([this] {
        dir.rename("app.log.1", "app.log.2");
        std::filesystem::copy_file(dir.file("app.log"), dir.file("app.log.1"));
        dir.set_mtime("app.log.1", -5);
        std::filesystem::resize_file(dir.file("app.log"), 0);
        dir.append("app.log", numbered(11, 12));
    });
    check();
    EXPECT_EQ(sent_order(sink), up_to(5));
    check();
    EXPECT_EQ(sent_order(sink), up_to(12));
}

// Two copies and truncations between checks, the second copy and the
// truncated file written in the same clock tick: the copy is read first.
TEST_F(Rotation, ACopyAndItsOriginalOfTheSameTickAreReadCopyFirst)
{
    dir.write("app.log", numbered(1, 10));
    check();
    dir.append("app.log", numbered(11, 20));
    std::filesystem::copy_file(dir.file("app.log"), dir.file("app.log.2"));
    std::filesystem::resize_file(dir.file("app.log"), 0);
    dir.append("app.log", numbered(21, 30));
    std::filesystem::copy_file(dir.file("app.log"), dir.file("app.log.1"));
    std::filesystem::resize_file(dir.file("app.log"), 0);
    dir.append("app.log", numbered(31, 35));
    const auto now = std::filesystem::file_time_type::clock::now();
    std::filesystem::last_write_time(dir.file("app.log.2"), now + std::chrono::seconds(1));
    std::filesystem::last_write_time(dir.file("app.log.1"), now + std::chrono::seconds(2));
    std::filesystem::last_write_time(dir.file("app.log"), now + std::chrono::seconds(2));
    check();
    EXPECT_EQ(sent_order(sink), up_to(35));
}

TEST_F(Rotation, AReplacementThatKeepsTheContentIsReadOnFromWhereItWas)
{
    dir.write("app.log", numbered(1, 10));
    check();
    dir.write("tmp", numbered(1, 12));  // written whole again, then renamed over
    dir.rename("tmp", "app.log");
    check();
    expect_exactly_once(sink, 1, 12);
}

TEST_F(Rotation, SkipExistingMarksOlderFilesReadAndStartsAtTheEndOfTheNewest)
{
    dir.write("app.log.2", numbered(1, 10));
    dir.set_mtime("app.log.2", -20);
    dir.write("app.log.1", numbered(11, 20));
    dir.set_mtime("app.log.1", -10);
    dir.write("app.log", numbered(21, 30));
    it.skip_existing = 1;
    check();
    EXPECT_TRUE(sink.values.empty());
    ASSERT_EQ(it.logfiles.size(), 3u);
    for (const logfile_entry& f : it.logfiles)
        EXPECT_EQ(f.processed_size, f.size) << f.filename;
    dir.append("app.log", numbered(31, 31));
    check();
    expect_exactly_once(sink, 31, 31);
}

TEST_F(Rotation, NoMatchingFileKeepsTheListAndAMissingDirectoryCountsAnError)
{
    dir.write("app.log", numbered(1, 5));
    check();
    dir.remove("app.log");
    check();
    EXPECT_EQ(it.error_count, 0);
    EXPECT_EQ(it.logfiles.size(), 1u);
    it.check(1, dir.dir() + "nosuch" + LOG_PATH_SEPARATOR + "x" + LOG_PATH_SEPARATOR + "y");
    EXPECT_EQ(it.error_count, 0);  // the folder itself still exists: no match
    it.check(1, std::string("qrn-no-such-folder") + LOG_PATH_SEPARATOR + "app.log");
    EXPECT_EQ(it.error_count, 1);
    EXPECT_EQ(it.logfiles.size(), 1u);
}

TEST_F(Rotation, AnOlderFileRenamedToANewNameKeepsItsPosition)
{
    dir.write("app.log.1", numbered(1, 5));
    dir.set_mtime("app.log.1", -20);
    dir.write("app.log", numbered(6, 10));
    check();
    // Older than the file read last and under a name never seen: still the
    // file of the previous check, not an old rotation to leave out (left
    // out, it would come back as a new file once the item's time is older).
    dir.rename("app.log.1", "app.log.2");
    check();
    it.mtime -= 60;
    check();
    expect_exactly_once(sink, 1, 10);
}

TEST_F(Rotation, AnOlderFileRenamedAndGrownSinceIsReadOn)
{
    dir.write("app.log.1", numbered(1, 5));
    dir.set_mtime("app.log.1", -20);
    dir.write("app.log", numbered(6, 10));
    dir.set_mtime("app.log", -10);
    check();
    // Renamed and written to, yet older than the file read last: neither its
    // name nor its size is the one listed.
    dir.rename("app.log.1", "app.log.2");
    dir.append("app.log.2", numbered(11, 12));
    dir.set_mtime("app.log.2", -15);
    check();
    it.mtime -= 60;
    check();
    expect_exactly_once(sink, 1, 12);
}

TEST_F(Rotation, AClockSetBackBringsTheItemsTimeToNow)
{
    dir.write("app.log", numbered(1, 3));
    // Files older than the item's time, now, are left out: the file must
    // not fall into the second before the check's.
    dir.set_mtime("app.log", 2);
    it.mtime = log_time_now() + 3600;
    check();
    expect_exactly_once(sink, 1, 3);
    log_file_status status;
    std::string error;
    ASSERT_EQ(log_stat(dir.file("app.log").c_str(), &status, &error), SUCCEED);
    EXPECT_EQ(it.mtime, status.mtime);  // the time of the file read, not the future
}

TEST_F(Rotation, ABadNamePatternIsAnError)
{
    it.check(1, dir.dir() + "app(");
    EXPECT_EQ(it.error_count, 1);
}

TEST(LogItem, OneFileAndItsErrors)
{
    scratch_folder dir;
    log_sink sink;
    item it;
    dir.write("a.log", numbered(1, 3));
    it.check(0, dir.file("a.log"));
    expect_exactly_once(sink, 1, 3);
    EXPECT_FALSE(sink.values[0].has_mtime);  // log[] sends no mtime
    it.check(0, dir.file("missing.log"));
    EXPECT_EQ(it.error_count, 1);
    it.check(0, dir.dir());
    EXPECT_EQ(it.error_count, 2);  // a directory is not a log file
}

TEST(LogItem, TheSendLimitLeavesTheRestForTheNextCheck)
{
    scratch_folder dir;
    log_sink sink;
    item it;
    dir.write("a.log", numbered(1, 10));
    it.check(0, dir.file("a.log"), 4);
    EXPECT_EQ(sink.values.size(), 4u);
    it.check(0, dir.file("a.log"), 4);
    it.check(0, dir.file("a.log"), 4);
    expect_exactly_once(sink, 1, 10);
}

// Many rotations of every kind, with checks at random moments (also between
// the copy and the truncation of copy-and-truncate) and a buffer that is
// sometimes full: every line arrives exactly once, except those written
// between a copy and its truncation, which no reader can see.
TEST(RotationTorture, EveryLineExactlyOnce)
{
    scratch_folder dir;
    log_sink sink;
    item it;
    // QRN_TORTURE_SEED replays another run.
    const char* seed = std::getenv("QRN_TORTURE_SEED");
    std::mt19937 random(seed != nullptr ? static_cast<unsigned>(std::atoi(seed)) : 12345u);
    const std::string pattern = dir.dir() + "app\\.log.*";
    int next = 1;
    std::vector<int> in_window;  // lines no reader can see
    auto write = [&](int count) {
        dir.append("app.log", numbered(next, next + count - 1));
        next += count;
    };
    // Rotated files are kept: one deleted before it was read to its end
    // would lose lines for any reader.
    auto shift = [&](int) {
        int last = 1;
        while (std::filesystem::exists(dir.file("app.log." + std::to_string(last))))
            last++;
        for (int n = last; n >= 1; n--) {
            const std::string from = n == 1 ? "app.log" : "app.log." + std::to_string(n - 1);
            if (std::filesystem::exists(dir.file(from)))
                dir.rename(from, "app.log." + std::to_string(n));
        }
    };
    dir.write("app.log", "");
    it.check(1, pattern);  // the agent follows the file before it is rotated
    for (int round = 0; round < 400 / TORTURE_SCALE; round++) {
        write(1 + static_cast<int>(random() % 40));
        switch (random() % 8) {
        case 0:  // rename with shifting numbers, a fresh file
            shift(0);
            dir.write("app.log", "");
            break;
        case 1: {  // copy and truncate, perhaps with a check and lines between
            if (std::filesystem::exists(dir.file("app.log.1")))
                shift(0);  // app.log.1 must be free for the copy
            // shift() moved app.log too: put it back as the file being copied.
            if (!std::filesystem::exists(dir.file("app.log")))
                dir.rename("app.log.1", "app.log");
            std::filesystem::copy_file(dir.file("app.log"), dir.file("app.log.1"));
            if (random() % 2)
                it.check(1, pattern);
            write_in_copy_window(random, next, in_window, write);
            std::filesystem::resize_file(dir.file("app.log"), 0);
            break;
        }
        case 2:  // truncated in place, once read: what was not read is gone
            sink.accept = -1;
            it.check(1, pattern);
            std::filesystem::resize_file(dir.file("app.log"), 0);
            break;
        default:
            break;
        }
        if (random() % 3)
            write(1 + static_cast<int>(random() % 10));
        sink.accept = random() % 5 == 0 ? static_cast<long long>(random() % 20) : -1;
        it.check(1, pattern, 1 + static_cast<int>(random() % 200));
        // Files written in the same second differ in their content only.
        if (round % 50 == 49)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sink.accept = -1;
    for (int i = 0; i < 20; i++)
        it.check(1, pattern);

    expect_exactly_once(sink, 1, next - 1, in_window);
    EXPECT_EQ(it.error_count, 0);
}

// Several copy-and-truncate rotations between two checks, the copies
// shifted on to .2, .3 before the agent lists them, and checks while a copy
// is still empty or only partly written: every line outside the moments
// between a copy and its truncation arrives exactly once.
TEST(RotationTorture, SeveralCopiesBetweenChecks)
{
    scratch_folder dir;
    log_sink sink;
    item it;
    const char* seed = std::getenv("QRN_TORTURE_SEED");
    std::mt19937 random(seed != nullptr ? static_cast<unsigned>(std::atoi(seed)) : 2024u);
    const std::string pattern = dir.dir() + "app\\.log.*";
    int next = 1, rotations = 0;
    std::vector<int> in_window;
    auto write = [&](int count) {
        dir.append("app.log", numbered(next, next + count - 1));
        next += count;
    };
    auto maybe_check = [&] {
        if (random() % 3 == 0)
            it.check(1, pattern, 1 + static_cast<int>(random() % 300));
    };
    // As logrotate's copytruncate: .N-1 to .N down to .1 to .2, then app.log
    // copied to .1 and truncated.
    auto rotate = [&] {
        rotations++;
        for (int n = rotations; n > 1; n--) {
            const std::string from = "app.log." + std::to_string(n - 1);
            if (std::filesystem::exists(dir.file(from)))
                dir.rename(from, "app.log." + std::to_string(n));
        }
        const std::string original = dir.read("app.log");
        dir.write("app.log.1", "");
        maybe_check();
        dir.write("app.log.1", original.substr(0, random() % (original.size() + 1)));
        maybe_check();
        dir.write("app.log.1", original);
        if (random() % 2)
            it.check(1, pattern);
        write_in_copy_window(random, next, in_window, write);
        std::filesystem::resize_file(dir.file("app.log"), 0);
    };
    dir.write("app.log", "");
    it.check(1, pattern);
    for (int round = 0; round < 60 / TORTURE_SCALE; round++) {
        const int count = 1 + static_cast<int>(random() % 3);
        for (int r = 0; r < count; r++) {
            write(1 + static_cast<int>(random() % 40));
            rotate();
        }
        write(static_cast<int>(random() % 20));
        it.check(1, pattern, 1 + static_cast<int>(random() % 300));
    }
    for (int i = 0; i < 20; i++)
        it.check(1, pattern);

    expect_exactly_once(sink, 1, next - 1, in_window);
    EXPECT_EQ(it.error_count, 0);
}
