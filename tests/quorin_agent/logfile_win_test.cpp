/*
 * Checks on Windows how a log reader and a log writer share one file. One test holds the file
 * through an exclusive handle, runs process_log, closes the handle and repeats the call with the
 * same state variables. The other renames and deletes a log while log_file has it open, then reads
 * it.
 */
#include "quorin_agent/logfile.h"
#include "quorin_agent/logrt_platform.h"

#include "log_fixtures.h"

#include "qrncommon/wide.h"

#include <windows.h>

#include <gtest/gtest.h>

// A writer that holds its log without sharing it: the check fails and keeps
// its position, and reads on once the file is free.
TEST(LogFileWin, AFileLockedByItsWriterFailsAndKeepsThePosition)
{
    scratch_folder dir;
    dir.write("f.log", "one\n");
    log_sink sink;
    const global_regexps none;
    std::uint64_t lastlogsize = 0;
    unsigned char skip = 0;
    std::int32_t big = 0, incomplete = 0;
    check_budget budget{100, 100};
    const std::string path = dir.file("f.log");
    // Share mode 0 makes other opens of the file fail until this handle is closed.
    HANDLE locked = CreateFileW(utf8_to_wstring(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    EXPECT_EQ(process_log(path.c_str(), &lastlogsize, nullptr, &skip, &big, &incomplete,
                          sink_target(none), budget),
              FAIL);
    EXPECT_EQ(lastlogsize, 0u);
    CloseHandle(locked);
    EXPECT_EQ(process_log(path.c_str(), &lastlogsize, nullptr, &skip, &big, &incomplete,
                          sink_target(none), budget),
              SUCCEED);
    EXPECT_EQ(sink.texts(), std::vector<std::string>{"one"});
}

// The agent's reading never stands in the way of a rotation.
TEST(LogFileWin, AnOpenLogCanBeRenamedAndDeletedByItsWriter)
{
    scratch_folder dir;
    dir.write("f.log", "one\n");
    log_file file;
    std::string error;
    ASSERT_EQ(file.open(dir.file("f.log").c_str(), &error), SUCCEED) << error;
    // Windows allows this, and the delete below, only if the handle inside file shares delete
    // access.
    EXPECT_TRUE(MoveFileExW(utf8_to_wstring(dir.file("f.log")).c_str(),
                            utf8_to_wstring(dir.file("f.log.1")).c_str(), 0));
    EXPECT_TRUE(DeleteFileW(utf8_to_wstring(dir.file("f.log.1")).c_str()));
    char buffer[8];
    // The open handle still reaches the data: "one" and its newline are 4 bytes, though 8 were
    // asked for.
    EXPECT_EQ(file.read(buffer, sizeof buffer, &error), 4);
    EXPECT_EQ(file.close(&error), SUCCEED);
}
