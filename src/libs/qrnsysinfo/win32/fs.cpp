/*
 * Reports the size of one volume and lists the drives of the machine. vfs_fs_size_item asks
 * Windows for the byte counts and leaves the choice of mode and the arithmetic to fs_size_value.
 * vfs_fs_discovery_item walks the drive roots and writes a JSON object with name and file system
 * type for each.
 */
#include "qrnsysinfo/win32/fs.h"

#include "qrncommon/wide.h"
#include "qrnjson/json.h"
#include "qrnsysinfo/win32/win32_items.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <vector>

namespace {

constexpr DWORD FS_NAME_SIZE = MAX_PATH + 1;

// "C:\" becomes "C:"; any other root is kept as the system wrote it.
std::string drive_macro_name(const wchar_t* root)
{
    std::string name = wstring_to_utf8(root);
    // The length test comes first, so the three characters read after it exist.
    if (name.size() == 3 && name[0] >= 'A' && name[0] <= 'Z' && name[1] == ':' && name[2] == '\\')
        name.pop_back();
    return name;
}

std::string file_system_type(const wchar_t* root)
{
    wchar_t name[FS_NAME_SIZE];
    // A drive that cannot be queried, such as one without a medium, is still listed, with this
    // type.
    if (!GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, name, FS_NAME_SIZE))
        return "UNKNOWN";
    return wstring_to_utf8(name);
}

}  // namespace

int fs_size_value(std::uint64_t total, std::uint64_t free, const char* mode, item_result& result)
{
    if (param_is_empty(mode) || std::strcmp(mode, "total") == 0) {
        set_result_uint64(result, total);
        return 0;
    }
    if (std::strcmp(mode, "free") == 0) {
        set_result_uint64(result, free);
        return 0;
    }
    if (std::strcmp(mode, "used") == 0) {
        // Both are unsigned, so free must not exceed total or the difference wraps around.
        set_result_uint64(result, total - free);
        return 0;
    }
    const bool pfree = std::strcmp(mode, "pfree") == 0;
    if (!pfree && std::strcmp(mode, "pused") != 0)
        return 1;
    // A volume of no size has no share to report (the division would give
    // a value that is not a number).
    if (total == 0) {
        set_result_message(result, "Cannot calculate percentage because total is zero.");
        return 1;
    }
    // For a total of 200 and 50 free, "pfree" gives 25 and "pused" gives 75.
    const double part = pfree ? static_cast<double>(free) : static_cast<double>(total - free);
    set_result_double(result, part * 100.0 / static_cast<double>(total));
    return 0;
}

int vfs_fs_size_item(const item_request& request, item_result& result)
{
    if (request.param_count() > 2)
        return 1;
    const char* fs = request_param(request, 0);
    if (param_is_empty(fs))
        return 1;
    ULARGE_INTEGER available, total;
    // The first figure is what the calling account may use, which can be less than the volume's
    // free space when quotas apply.
    if (!GetDiskFreeSpaceExW(utf8_to_wstring(fs).c_str(), &available, &total, nullptr))
        return 1;
    return fs_size_value(total.QuadPart, available.QuadPart, request_param(request, 1), result);
}

int vfs_fs_discovery_item(const item_request&, item_result& result)
{
    // With no buffer the call returns the length needed for the whole list.
    const DWORD needed = GetLogicalDriveStringsW(0, nullptr);
    if (needed == 0)
        return 1;
    // The zeroed element beyond the reported length keeps the list terminated.
    std::vector<wchar_t> roots(needed + 1, L'\0');
    if (GetLogicalDriveStringsW(needed, roots.data()) == 0)
        return 1;

    json_writer json;
    json_writer_init(&json, JSON_STATIC_SIZE);
    json_writer_open_array(&json, "data");
    // The roots stand one after another, each with its own terminator, and an empty string ends
    // the list. Stepping over the length plus one lands on the next root.
    for (const wchar_t* root = roots.data(); *root != L'\0'; root += std::wcslen(root) + 1) {
        json_writer_open_object(&json, nullptr);
        json_writer_add_string(&json, "{#FSNAME}", drive_macro_name(root).c_str(), JSON_KIND_STRING);
        json_writer_add_string(&json, "{#FSTYPE}", file_system_type(root).c_str(), JSON_KIND_STRING);
        json_writer_close_level(&json);
    }
    json_writer_close_level(&json);
    // The text is copied into the result here, so the writer may be released afterwards.
    set_result_string(result, json.buffer);
    json_writer_release(&json);
    return 0;
}
