#include "qrncommon/wide.h"

#include "qrncommon/memory.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>

TEST(WideText, Utf8RoundTrip)
{
    const char* texts[] = {"", "plain", "\xc3\xa9t\xc3\xa9", "\xe2\x82\xac 5",
                           "\xf0\x9f\x98\x80"};
    for (const char* text : texts) {
        wchar_t* wide = utf8_to_wide(text);
        char* back = wide_to_utf8(wide);
        EXPECT_STREQ(back, text);
        EXPECT_EQ(wstring_to_utf8(utf8_to_wstring(text)), text);
        qrn_free(wide);
        qrn_free(back);
    }
    // The round trip would also pass if both directions were wrong in the same way, so one wide
    // value is checked directly.
    wchar_t* euro = utf8_to_wide("\xe2\x82\xac");
    EXPECT_EQ(euro[0], 0x20AC);
    EXPECT_EQ(euro[1], L'\0');
    qrn_free(euro);
}

// Converting into one string text after text: each result exact, whatever
// the one before left in the block; three bytes a unit fill the block whole.
TEST(WideText, Utf8IntoAReusedString)
{
    const char* texts[] = {"a longer text than the next ones", "", "plain",
                           "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", "\xf0\x9f\x98\x80 x",
                           "\xc3\xa9"};
    std::string reused = "left over";
    for (const char* text : texts) {
        wstring_to_utf8(utf8_to_wstring(text), reused);
        EXPECT_EQ(reused, text);
    }
    // A lone surrogate converts as the measuring conversion has it.
    const std::wstring lone(1, static_cast<wchar_t>(0xD800));
    wstring_to_utf8(lone, reused);
    EXPECT_EQ(reused, wstring_to_utf8(lone));
}

TEST(WideText, CodePageConversionsOfAscii)
{
    // Plain ASCII keeps the expected text independent of the code pages set on the machine.
    wchar_t* ansi = ansi_to_wide("C:\\dir");
    wchar_t* oem = oem_to_wide("C:\\dir");
    EXPECT_STREQ(ansi, L"C:\\dir");
    EXPECT_STREQ(oem, L"C:\\dir");
    qrn_free(ansi);
    qrn_free(oem);
}

TEST(WideText, BufferConversionEmptiesOnFailure)
{
    char buffer[8];
    EXPECT_EQ(wide_to_utf8_buf(L"abc", buffer, sizeof(buffer)), buffer);
    EXPECT_STREQ(buffer, "abc");
    std::memset(buffer, 'z', sizeof(buffer));
    wide_to_utf8_buf(L"far too long", buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "");
    // The buffer's real size: a larger one claimed would be an overflow of
    // the test's own, which the checked build stops.
    char nine[9];
    wide_to_utf8_buf(L"\x20AC\x20AC\x20AC", nine, sizeof(nine));  // 9 bytes + terminator: no room
    EXPECT_STREQ(nine, "");
}

class Utf8Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t dir[MAX_PATH];
        GetTempPathW(MAX_PATH, dir);
        // The accented name makes the tests depend on the path being converted as UTF-8, and the
        // process id keeps parallel runs apart.
        path = wstring_to_utf8(dir) + "qrn_\xc3\xa9t\xc3\xa9_" +
               std::to_string(GetCurrentProcessId()) + ".txt";
    }
    void TearDown() override { _wunlink(utf8_to_wstring(path).c_str()); }
    std::string path;
};

TEST_F(Utf8Files, OpenStatAndBinaryPositions)
{
    // No _O_BINARY is passed. In text mode the line feed would be written as two bytes and the
    // size below would be 6.
    int fd = utf8_open(path.c_str(), _O_CREAT | _O_WRONLY | _O_TRUNC);
    ASSERT_NE(fd, -1);
    // Binary mode: "\n" stays one byte and ^Z does not end the file.
    const char data[] = "a\nb\x1a" "c";
    // 5 leaves out the terminator. The literal is split so that c is not taken as another hex
    // digit of \x1a.
    ASSERT_EQ(_write(fd, data, 5), 5);
    _close(fd);

    struct _stat64 status;
    ASSERT_EQ(utf8_stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 5);
    EXPECT_EQ(status.st_mode & _S_IFMT, _S_IFREG);

    fd = utf8_open(path.c_str(), _O_RDONLY);
    ASSERT_NE(fd, -1);
    char read_back[8] = {};
    // Asks for more than the file holds; text mode would stop at ^Z after 3 bytes.
    EXPECT_EQ(_read(fd, read_back, sizeof(read_back)), 5);
    EXPECT_EQ(std::memcmp(read_back, data, 5), 0);
    _close(fd);
}

TEST_F(Utf8Files, EmptyFileAndMissingFile)
{
    int fd = utf8_open(path.c_str(), _O_CREAT | _O_WRONLY | _O_TRUNC);
    ASSERT_NE(fd, -1);
    _close(fd);
    struct _stat64 status;
    EXPECT_EQ(utf8_stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 0);
    EXPECT_EQ(utf8_stat((path + ".missing").c_str(), &status), -1);
    EXPECT_EQ(utf8_open((path + ".missing").c_str(), _O_RDONLY), -1);
}
