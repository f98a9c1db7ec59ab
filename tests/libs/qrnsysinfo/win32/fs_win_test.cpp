/*
 * Checks how a volume's total and free bytes become the answer of each size mode, then how whole
 * key texts are answered. The table calls fs_size_value directly with made-up sizes, so it needs
 * no real disk. The second test goes through call_item with bad parameters, missing paths and one
 * real folder.
 */
#include "item_call.h"

#include "qrnsysinfo/win32/fs.h"
#include "qrnsysinfo/win32/win32_items.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr std::uint64_t TB = 1ull << 40;

// Sizes no volume under Wine has: beyond 32 bits, empty, full, and of size 0.
struct size_case {
    std::uint64_t total, free;
    const char* mode;
    int code;
    std::uint32_t kind;
    // Compared only for the two numeric kinds; a kind of 0 means that nothing was stored in the
    // result.
    double value;
};

// With 1 TB free of 8, pfree is 1 / 8 = 12.5 percent and pused the other 87.5. A total of 0 leaves
// nothing to divide by, so both percentages return 1 with a message, while used is still 0 - 0 =
// 0.
const size_case size_cases[] = {
    {8 * TB, TB, nullptr, 0, RESULT_UINT64, 8.0 * TB},
    {8 * TB, TB, "", 0, RESULT_UINT64, 8.0 * TB},
    {8 * TB, TB, "total", 0, RESULT_UINT64, 8.0 * TB},
    {8 * TB, TB, "free", 0, RESULT_UINT64, 1.0 * TB},
    {8 * TB, TB, "used", 0, RESULT_UINT64, 7.0 * TB},
    {8 * TB, TB, "pfree", 0, RESULT_DOUBLE, 12.5},
    {8 * TB, TB, "pused", 0, RESULT_DOUBLE, 87.5},
    {1000, 0, "pused", 0, RESULT_DOUBLE, 100.0},
    {1000, 1000, "pfree", 0, RESULT_DOUBLE, 100.0},
    {0, 0, "pfree", 1, RESULT_MESSAGE, 0},
    {0, 0, "pused", 1, RESULT_MESSAGE, 0},
    {0, 0, "used", 0, RESULT_UINT64, 0},
    {8 * TB, TB, "Free", 1, 0, 0},
    {8 * TB, TB, "inodes", 1, 0, 0},
};

TEST(FsSize, ModesOverATableOfSizes)
{
    for (const auto& c : size_cases) {
        item_result result;
        SCOPED_TRACE(c.mode ? c.mode : "(none)");
        EXPECT_EQ(fs_size_value(c.total, c.free, c.mode, result), c.code);
        EXPECT_EQ(result.kinds, c.kind);
        if (c.kind == RESULT_UINT64) {
            EXPECT_EQ(static_cast<double>(result.uint_value), c.value);
        } else if (c.kind == RESULT_DOUBLE) {
            EXPECT_DOUBLE_EQ(result.double_value, c.value);
        }
    }
}

TEST(FsSize, ParametersAndVolumesThatDoNotExist)
{
    item_result result;
    EXPECT_NE(call_item(vfs_fs_size_item, "vfs.fs.size", result), 0);
    EXPECT_NE(call_item(vfs_fs_size_item, "vfs.fs.size[]", result), 0);
    EXPECT_NE(call_item(vfs_fs_size_item, "vfs.fs.size[c:,free,x]", result), 0);
    // A drive letter with no drive, and a folder path that does not exist.
    EXPECT_NE(call_item(vfs_fs_size_item, "vfs.fs.size[q:]", result), 0);
    EXPECT_EQ(result.kinds, 0u);
    EXPECT_NE(call_item(vfs_fs_size_item, "vfs.fs.size[c:\\no\\such\\folder]", result), 0);
    EXPECT_EQ(result.kinds, 0u);
    ASSERT_EQ(call_item(vfs_fs_size_item, "vfs.fs.size[c:\\windows,total]", result), 0);
    EXPECT_GT(result.uint_value, 0u);
}

}  // namespace
