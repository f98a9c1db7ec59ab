#include "logrt_platform.h"

#include "qrncommon/common.h"
#include "qrncommon/handles_win.h"
#include "qrncommon/wide.h"
#include "qrnlog/log.h"
#include "threads/symbols.h"

#include <cstring>
#include <ctime>

namespace {

// The 128-bit file id of Windows 8 and later (ReFS), declared here since the
// build targets Windows 7; the query is looked up at run time.
struct file_id_info {
    ULONGLONG VolumeSerialNumber;
    BYTE Identifier[16];
};
constexpr auto FILE_ID_INFO_CLASS = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);  // FileIdInfo

// Call it before any other Win32 call, which could replace the thread's last error.
std::string last_error_text()
{
    return system_error_text(GetLastError());
}

// 100 ns intervals since 1601 to Unix seconds.
std::int32_t unix_time(const FILETIME& t)
{
    const ULONGLONG ticks = (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    // The offset is the seconds from 1601 to 1970: 116444736010000000 ticks give 11644473601 and
    // so 1. The subtraction is signed, so times shortly before 1970 come out negative instead of
    // wrapping.
    return static_cast<std::int32_t>(static_cast<long long>(ticks / 10000000ULL) - 11644473600LL);
}

std::uint32_t nanoseconds_of(const FILETIME& t)
{
    const ULONGLONG ticks = (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return static_cast<std::uint32_t>(ticks % 10000000ULL) * 100U;
}

HANDLE as_handle(std::intptr_t h)
{
    return reinterpret_cast<HANDLE>(h);
}

}  // namespace

int log_stat(const char* path, log_file_status* status, std::string* error)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(utf8_to_wstring(path).c_str(), GetFileExInfoStandard, &data)) {
        *error = last_error_text();
        return FAIL;
    }
    status->directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status->regular = !status->directory && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    status->size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    status->mtime = unix_time(data.ftLastWriteTime);
    status->mtime_ns = nanoseconds_of(data.ftLastWriteTime);
    return SUCCEED;
}

int log_list_directory(const char* directory, std::vector<std::string>* names,
                       std::string* open_error, std::string* close_error)
{
    const std::wstring pattern = utf8_to_wstring(directory) + L"*";
    WIN32_FIND_DATAW found;
    unique_find find(FindFirstFileW(pattern.c_str(), &found));
    if (!find) {
        *open_error = last_error_text();
        return FAIL;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names->push_back(wstring_to_utf8(name));
    } while (FindNextFileW(find.get(), &found));
    // Closed here rather than by the owner: a failure is reported.
    if (!FindClose(find.release())) {
        *close_error = last_error_text();
        return FAIL;
    }
    return SUCCEED;
}

int log_file_id_mode(const char* path, int* mode, std::string* fs_name, std::string* error,
                     bool* volume_path_failed)
{
    wchar_t volume[MAX_PATH + 1];
    // Finds the mount point that holds path, since GetVolumeInformationW wants the root of a
    // volume. The flag tells the caller which of the two steps failed; it is not written on
    // success.
    if (!GetVolumePathNameW(utf8_to_wstring(path).c_str(), volume, MAX_PATH + 1)) {
        *error = last_error_text();
        *volume_path_failed = true;
        return FAIL;
    }
    wchar_t name[MAX_PATH + 1];
    if (!GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1)) {
        *error = last_error_text();
        *volume_path_failed = false;
        return FAIL;
    }
    *fs_name = wstring_to_utf8(name);
    // Other file systems, FAT32 for example, get mode 0, for which identity() returns zeros.
    if (*fs_name == "NTFS")
        *mode = 1;
    else if (*fs_name == "ReFS")
        *mode = 2;
    else
        *mode = 0;
    return SUCCEED;
}

log_file::~log_file()
{
    // -1 is both the initial value and INVALID_HANDLE_VALUE, so one test covers never opened and
    // already closed.
    if (handle_ != -1)
        CloseHandle(as_handle(handle_));
}

int log_file::open(const char* path, std::string* error)
{
    // Every share mode, so that the writer can go on appending, renaming and
    // deleting the file while the agent reads it.
    HANDLE h = CreateFileW(utf8_to_wstring(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = last_error_text();
        return FAIL;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    position_ = 0;
    return SUCCEED;
}

bool log_file::is_open() const
{
    return handle_ != -1;
}

int log_file::status(log_file_status* status, std::string* error) const
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(as_handle(handle_), &info)) {
        *error = last_error_text();
        return FAIL;
    }
    status->directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status->regular = !status->directory && (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    status->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    status->mtime = unix_time(info.ftLastWriteTime);
    status->mtime_ns = nanoseconds_of(info.ftLastWriteTime);
    return SUCCEED;
}

int log_file::seek(std::uint64_t offset, std::string* error)
{
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(as_handle(handle_), to, nullptr, FILE_BEGIN)) {
        *error = last_error_text();
        return FAIL;
    }
    position_ = offset;
    return SUCCEED;
}

long long log_file::read(void* buffer, std::size_t size, std::string* error)
{
    DWORD got = 0;
    if (!ReadFile(as_handle(handle_), buffer, static_cast<DWORD>(size), &got, nullptr)) {
        *error = last_error_text();
        return -1;
    }
    // At the end of the file ReadFile succeeds with got at 0, so position_ stays and the caller
    // receives 0 rather than -1.
    position_ += got;
    return got;
}

int log_file::identity(int file_id_mode, log_file_identity* id, std::string* error, bool* extended)
{
    *id = log_file_identity{};
    *extended = false;
    // Mode 2 enters here only when the function was found at run time. A failure of the query is
    // returned with *extended set and does not fall back to the 64-bit index.
    if (file_id_mode == 2 && late_bound_api.GetFileInformationByHandleEx != nullptr) {
        file_id_info info;
        if (!late_bound_api.GetFileInformationByHandleEx(as_handle(handle_), FILE_ID_INFO_CLASS, &info,
                                                         sizeof info)) {
            *error = last_error_text();
            *extended = true;
            return FAIL;
        }
        id->dev = info.VolumeSerialNumber;
        std::memcpy(&id->ino_lo, info.Identifier, 8);
        std::memcpy(&id->ino_hi, info.Identifier + 8, 8);
        return SUCCEED;
    }
    // Succeeds with the zeros set above, so equal identities prove nothing in this mode.
    if (file_id_mode == 0)
        return SUCCEED;
    // NTFS, and ReFS on a system without the extended query: the 64-bit
    // file index is what there is.
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(as_handle(handle_), &info)) {
        *error = last_error_text();
        return FAIL;
    }
    id->dev = info.dwVolumeSerialNumber;
    id->ino_lo = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return SUCCEED;
}

int log_file::close(std::string* error)
{
    HANDLE h = as_handle(handle_);
    // Forgotten before CloseHandle, so a failed close still leaves the object closed and the
    // destructor does not close the handle a second time.
    handle_ = -1;
    if (!CloseHandle(h)) {
        *error = last_error_text();
        return FAIL;
    }
    return SUCCEED;
}

std::int32_t log_time_now()
{
    return static_cast<std::int32_t>(std::time(nullptr));
}
