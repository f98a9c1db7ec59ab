/*
 * Checks how files are split into lines and what the vfs.file items report about them. The line
 * tests write bytes to a scratch file and collect every piece the reader returns, with a buffer
 * size small enough to force the edge cases. The item tests call the handlers through run_handler
 * and compare the return code and the result field that the item fills. The expected texts rest on
 * the same line rules, so a change in the reader can show up in the contents, regexp and regmatch
 * tests as well.
 */
#include "qrnsysinfo/common/file.h"

#include "qrnsysinfo/item.h"
#include "qrnsysinfo/common/common_items.h"
#include "qrnsysinfo/common/file_platform.h"
#include "libs/qrnsysinfo/common/item_request_helpers.h"
#include "support/api_override.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class FileItems : public ::testing::Test {
protected:
    // Binary mode keeps CR and LF as given on Windows too. A second call with the same name
    // replaces the content, which lines() relies on as it reuses one file; the temporary stream is
    // closed at the end of its statement, before anyone opens the path.
    std::string write(const std::string& name, const std::string& bytes)
    {
        fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    // Every line the reader gives for the file, with lines of at most `size`.
    std::vector<std::string> lines(const std::string& bytes, const char* encoding,
                                   std::size_t size = FILE_LINE_BUFFER_SIZE)
    {
        file_descriptor file(open_file_read(write("lines", bytes).c_str()));
        EXPECT_TRUE(file.valid());
        encoded_line_reader reader(file.get(), encoding_units_of(encoding != nullptr ? encoding : ""),
                                   size);
        std::vector<std::string> out;
        const char* line;
        long n;
        // The length has to be passed along, since a line in a wide encoding holds zero bytes.
        while ((n = reader.read_encoded_line(&line)) > 0)
            out.emplace_back(line, static_cast<std::size_t>(n));
        // The loop also ends on a negative count, so this tells the end of the file from a read
        // error.
        EXPECT_EQ(n, 0);
        return out;
    }

    // dir_ refers into scratch_, so scratch_ has to be declared first.
    scratch_folder scratch_{"qrn-file-items"};
    const fs::path& dir_ = scratch_.path();
};

using lines_t = std::vector<std::string>;

TEST_F(FileItems, LineEndsOfOneByteEncodings)
{
    // CR LF is one end, but LF followed by CR is two, which leaves "\r" as a line of its own. The
    // last line needs no end, and each line keeps the end it had.
    EXPECT_EQ(lines("a\nb\r\nc\rd\n\re", ""), (lines_t{"a\n", "b\r\n", "c\r", "d\n", "\r", "e"}));
    EXPECT_EQ(lines("no end", nullptr), (lines_t{"no end"}));
    EXPECT_EQ(lines("", ""), lines_t{});
    EXPECT_EQ(lines("\n\n", "WINDOWS-1251"), (lines_t{"\n", "\n"}));
}

TEST_F(FileItems, CarriageReturnAtTheEndOfTheBufferIsALineOfItsOwn)
{
    // The buffer ends right after the CR: the LF that follows in the file
    // is not seen with it.
    EXPECT_EQ(lines("ab\r\ncd", "", 3), (lines_t{"ab\r", "\n", "cd"}));
}

TEST_F(FileItems, LongLinesComeInBufferSizedPieces)
{
    // Only the last piece of a long line carries the line end, so a caller can't take each piece
    // for a whole line.
    EXPECT_EQ(lines("abcdefg\nh", "", 3), (lines_t{"abc", "def", "g\n", "h"}));
}

TEST_F(FileItems, LinesAcrossManyReadAheadBlocks)
{
    // Lines of every length around the block size, ending in LF, CR LF and
    // CR in turn: each comes back whole, wherever a block ends.
    const char* const ends[] = {"\n", "\r\n", "\r"};
    struct {
        const char* encoding;
        std::size_t size;
    } cases[] = {{"", 5}, {"", 64}, {"", FILE_LINE_BUFFER_SIZE}, {"UTF-16LE", 8}, {"UTF-32BE", 12}};
    for (const auto& c : cases) {
        const std::size_t width = encoding_units_of(c.encoding).width;
        const bool big = encoding_units_of(c.encoding).big_endian;
        // Widens ASCII text to the encoding's units by putting each character in the low-order
        // byte: "a" becomes 61 00 in UTF-16LE and 00 00 00 61 in UTF-32BE.
        auto wide = [&](const std::string& text) {
            std::string out;
            for (char ch : text) {
                std::string unit(width, '\0');
                unit[big ? width - 1 : 0] = ch;
                out += unit;
            }
            return out;
        };
        lines_t expected;
        std::string file;
        // Counted in characters: for UTF-16LE with 8 bytes this gives 8 / 2 - 2 = 2, so the
        // longest line with CR LF fills the buffer exactly and still comes back in one piece.
        const std::size_t longest = c.size / width - 2;  // room for CR LF
        // The second term makes small buffers read much more: a size of 5 gives at least 15 +
        // 40000 bytes, while a large buffer is filled about three times.
        for (std::size_t i = 0; file.size() < 3 * c.size + 200000 / c.size; i++) {
            // Each line has at least one letter, so a line that ends in CR is never followed
            // directly by LF, which would be read as a single CR LF.
            expected.push_back(wide(std::string(1 + i % longest, 'a' + i % 26) + ends[i % 3]));
            file += expected.back();
        }
        EXPECT_EQ(lines(file, c.encoding, c.size), expected) << c.encoding << " " << c.size;
    }
}

TEST_F(FileItems, WideEncodingsSplitAtTheirOwnLineEnds)
{
    // The explicit length is needed because a plain literal would end at its first zero byte.
    const std::string le("a\0\n\0b\0\r\0\n\0c\0", 12);
    EXPECT_EQ(lines(le, "UTF-16LE"), (lines_t{std::string("a\0\n\0", 4), std::string("b\0\r\0\n\0", 6),
                                             std::string("c\0", 2)}));
    // Compares the two names with each other only: both must lead to the same split.
    EXPECT_EQ(lines(le, "unicode"), lines(le, "UTF16"));
    // A 0x0A byte that is half of another character ends nothing.
    EXPECT_EQ(lines(std::string("\n\x01\0\n", 4), "UTF-16BE"), (lines_t{std::string("\n\x01\0\n", 4)}));
    EXPECT_EQ(lines(std::string("\0\0\0a\0\0\0\n\0\0\0b", 12), "UTF-32BE"),
              (lines_t{std::string("\0\0\0a\0\0\0\n", 8), std::string("\0\0\0b", 4)}));
    EXPECT_EQ(lines(std::string("a\0\0\0\n\0\0\0", 8), "utf32le"), (lines_t{std::string("a\0\0\0\n\0\0\0", 8)}));
}

TEST_F(FileItems, OddLastByteOfAWideFileBelongsToNoLine)
{
    // The fifth byte is half a unit and is dropped without an error; below, a file of a single
    // byte gives no line at all.
    EXPECT_EQ(lines(std::string("a\0\n\0b", 5), "UTF-16"), (lines_t{std::string("a\0\n\0", 4)}));
    EXPECT_EQ(lines("x", "UTF-16LE"), lines_t{});
}

TEST_F(FileItems, SizeTimeAndExists)
{
    std::string path = write("f", "12345");
    auto size = run_handler(vfs_file_size_item, "vfs.file.size", {path});
    ASSERT_EQ(size.rc, 0);
    EXPECT_EQ(size.result.uint_value, 5u);

    // Moves the modification time well away from the other two, so that a handler which mixed them
    // up would be noticed. The status is read afterwards, as the change would make earlier values
    // stale.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(48));
    file_status status;
    ASSERT_EQ(read_file_status(path.c_str(), status), 0);
    for (const char* mode : {"", "modify"}) {
        auto t = run_handler(vfs_file_time_item, "vfs.file.time", {path, std::string(mode)});
        ASSERT_EQ(t.rc, 0) << mode;
        EXPECT_EQ(t.result.uint_value, static_cast<std::uint64_t>(status.modify_time));
    }
    // A parameter that is absent altogether selects the modification time, as an empty one does.
    EXPECT_EQ(run_handler(vfs_file_time_item, "vfs.file.time", {path, std::nullopt}).result.uint_value,
              static_cast<std::uint64_t>(status.modify_time));
    EXPECT_EQ(run_handler(vfs_file_time_item, "vfs.file.time", {path, "access"}).result.uint_value,
              static_cast<std::uint64_t>(status.access_time));
    EXPECT_EQ(run_handler(vfs_file_time_item, "vfs.file.time", {path, "change"}).result.uint_value,
              static_cast<std::uint64_t>(status.change_time));

    EXPECT_EQ(run_handler(vfs_file_exists_item, "vfs.file.exists", {path}).result.uint_value, 1u);
    // A directory does not count as an existing file. Like a missing path, it gives the value 0
    // and not a failure.
    EXPECT_EQ(run_handler(vfs_file_exists_item, "vfs.file.exists", {dir_.string()}).result.uint_value, 0u);
    auto missing = run_handler(vfs_file_exists_item, "vfs.file.exists", {(dir_ / "none").string()});
    EXPECT_EQ(missing.rc, 0);
    EXPECT_EQ(missing.result.uint_value, 0u);
}

TEST_F(FileItems, BadParametersFail)
{
    std::string path = write("f", "x");
    // The rows cover a missing, empty or absent file name, a file that does not exist, an unknown
    // mode and one parameter too many. Modes are case-sensitive, and an extra parameter is refused
    // even when it is empty.
    struct {
        item_handler handler;
        std::vector<std::optional<std::string>> params;
    } cases[] = {
        {vfs_file_size_item, {}},
        {vfs_file_size_item, {std::string()}},
        {vfs_file_size_item, {std::nullopt}},
        {vfs_file_size_item, {path, "x"}},
        {vfs_file_size_item, {(dir_ / "none").string()}},
        {vfs_file_time_item, {path, "MODIFY"}},
        {vfs_file_time_item, {path, "create"}},
        {vfs_file_time_item, {path, "modify", "x"}},
        {vfs_file_exists_item, {}},
        {vfs_file_exists_item, {path, "x"}},
        {vfs_file_md5sum_item, {(dir_ / "none").string()}},
        {vfs_file_md5sum_item, {path, ""}},
        {vfs_file_cksum_item, {dir_.string() + "/none"}},
        {vfs_file_cksum_item, {}},
    };
    int row = 0;
    for (auto& c : cases) {
        EXPECT_EQ(run_handler(c.handler, "vfs.file", c.params).rc, 1) << "row " << row;
        ++row;
    }
}

TEST_F(FileItems, Checksums)
{
    std::string empty = write("empty", "");
    std::string digits = write("digits", "123456789");
    auto md5 = run_handler(vfs_file_md5sum_item, "vfs.file.md5sum", {digits});
    ASSERT_EQ(md5.rc, 0);
    EXPECT_EQ(md5.result.string_value, "25f9e794323b453885f5181f1b624d0b");
    EXPECT_EQ(run_handler(vfs_file_md5sum_item, "vfs.file.md5sum", {empty}).result.string_value,
              "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(run_handler(vfs_file_cksum_item, "vfs.file.cksum", {digits}).result.uint_value, 930766865u);
    // The checksum is complemented at the end, so an empty file gives 0xFFFFFFFF and not 0.
    EXPECT_EQ(run_handler(vfs_file_cksum_item, "vfs.file.cksum", {empty}).result.uint_value, 4294967295u);
}

TEST_F(FileItems, Contents)
{
    // The CR and LF characters at the end of the whole text are removed, those between lines stay.
    // The two long rows bracket the size limit: 65536 bytes with the line feed are accepted, 65537
    // fail. In the row with a zero byte, the line feed behind it is lost too, hence "ac".
    struct {
        std::string bytes;
        const char* encoding;
        int rc;
        std::string text;
    } cases[] = {
        {"a\r\nb\n\n\r\n", "", 0, "a\r\nb"},
        {"\r\n\n\r", "", 0, ""},
        {"", "", 0, ""},
        {std::string(65535, 'x') + "\n", "", 0, std::string(65535, 'x')},
        {std::string(65537, 'x'), "", 1, ""},
        {std::string("a\0b\nc", 5), "", 0, "ac"},  // a line's text ends at a zero byte
        {std::string("h\0i\0\n\0", 6), "UTF-16LE", 0, "hi"},
        {"\xc0\n", "WINDOWS-1251", 0, "\xd0\x90"},
    };
    int row = 0;
    for (auto& c : cases) {
        std::string path = write("c" + std::to_string(row), c.bytes);
        auto run = run_handler(vfs_file_contents_item, "vfs.file.contents", {path, std::string(c.encoding)});
        EXPECT_EQ(run.rc, c.rc) << "row " << row;
        EXPECT_EQ(run.result.text_value, c.text) << "row " << row;
        ++row;
    }
}

TEST_F(FileItems, RegexpAndRegmatch)
{
    std::string path = write("r", "one 1\ntwo 2\nthree 3\ntwo 22\n");
    // The parameters after the file name are the pattern, the encoding, the first line, the last
    // line and the output template. No match is a success with an empty value or 0; a start after
    // the end, a number that is no number or needs more than 32 bits, and an empty or absent
    // pattern are failures.
    struct {
        std::vector<std::optional<std::string>> params;  // after the file name
        int rc;
        const char* value;
        std::uint64_t matched;
    } cases[] = {
        {{"two"}, 0, "two 2", 1},
        {{"two ([0-9]+)", "", "3", "", "<\\1>"}, 0, "<22>", 1},
        {{"two", "", "1", "1"}, 0, "", 0},
        // Lines count from 1: an end line of 0 still tests the first line.
        {{"one", "", "0", "0"}, 0, "one 1", 1},
        {{"two", "", "0", "1"}, 0, "", 0},
        {{"four"}, 0, "", 0},
        {{"two", "", "3", "2"}, 1, "", 0},
        {{"two", "", "x"}, 1, "", 0},
        {{"two", "", "", "4294967296"}, 1, "", 0},
        {{""}, 1, "", 0},
        {{std::nullopt}, 1, "", 0},
    };
    int row = 0;
    for (auto& c : cases) {
        std::vector<std::optional<std::string>> params = {path};
        params.insert(params.end(), c.params.begin(), c.params.end());
        auto found = run_handler(vfs_file_regexp_item, "vfs.file.regexp", params);
        EXPECT_EQ(found.rc, c.rc) << "row " << row;
        EXPECT_EQ(found.result.string_value, c.value) << "row " << row;
        if (params.size() > 5)
            params.resize(5);  // the output template is not a parameter of regmatch
        auto matched = run_handler(vfs_file_regmatch_item, "vfs.file.regmatch", params);
        EXPECT_EQ(matched.rc, c.rc) << "row " << row;
        EXPECT_EQ(matched.result.uint_value, c.matched) << "row " << row;
        ++row;
    }
}

TEST_F(FileItems, ALineIsTestedUpToItsFirstZeroByte)
{
    std::string path = write("z", std::string("one\0two\nthree\n", 14));
    EXPECT_EQ(run_handler(vfs_file_regmatch_item, "vfs.file.regmatch", {path, "two"}).result.uint_value, 0u);
    EXPECT_EQ(run_handler(vfs_file_regmatch_item, "vfs.file.regmatch", {path, "^one$"}).result.uint_value, 1u);
    EXPECT_EQ(run_handler(vfs_file_regexp_item, "vfs.file.regexp", {path, "e$", "", "2"}).result.string_value,
              "three");
}

TEST_F(FileItems, ReadingPastTimeoutFails)
{
    // A limit of -1 s has passed before the first block is read.
    scoped_override limit(item_config.timeout, -1);
    std::string path = write("f", std::string(100000, 'x'));
    EXPECT_EQ(run_handler(vfs_file_md5sum_item, "vfs.file.md5sum", {path}).rc, 1);
    EXPECT_EQ(run_handler(vfs_file_cksum_item, "vfs.file.cksum", {path}).rc, 1);
    EXPECT_EQ(run_handler(vfs_file_contents_item, "vfs.file.contents", {path}).rc, 1);
    EXPECT_EQ(run_handler(vfs_file_regexp_item, "vfs.file.regexp", {path, "x"}).rc, 1);
    EXPECT_EQ(run_handler(vfs_file_regmatch_item, "vfs.file.regmatch", {path, "x"}).rc, 1);
    // The size needs no reading of the content, so the expired limit does not affect it.
    EXPECT_EQ(run_handler(vfs_file_size_item, "vfs.file.size", {path}).rc, 0);
}

}  // namespace
