#include "qrncommon/wide.h"

#include "qrncommon/memory.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <climits>
#include <cstring>

namespace {

wchar_t* to_wide(UINT code_page, const char* text)
{
    // Length -1 means zero-terminated input, and the count then includes the terminator: "abc"
    // gives 4.
    int count = MultiByteToWideChar(code_page, 0, text, -1, nullptr, 0);
    if (count <= 0)
        count = 1;
    auto* wide = static_cast<wchar_t*>(qrn_malloc(nullptr, sizeof(wchar_t) * count));
    if (MultiByteToWideChar(code_page, 0, text, -1, wide, count) <= 0)
        wide[0] = L'\0';
    return wide;
}

std::wstring to_wstring(UINT code_page, std::string_view text)
{
    // The API takes an int length and rejects 0, so neither case may reach it.
    if (text.empty() || text.size() > INT_MAX)
        return {};
    int length = static_cast<int>(text.size());
    // With an explicit length no terminator is counted and embedded zeros are converted too; "abc"
    // gives 3 here.
    int count = MultiByteToWideChar(code_page, 0, text.data(), length, nullptr, 0);
    if (count <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(count), L'\0');
    MultiByteToWideChar(code_page, 0, text.data(), length, wide.data(), count);
    return wide;
}

}  // namespace

wchar_t* utf8_to_wide(const char* text)
{
    return to_wide(CP_UTF8, text);
}

wchar_t* ansi_to_wide(const char* text)
{
    return to_wide(CP_ACP, text);
}

wchar_t* oem_to_wide(const char* text)
{
    return to_wide(CP_OEMCP, text);
}

char* wide_to_utf8(const wchar_t* wide)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        size = 1;
    auto* text = static_cast<char*>(qrn_malloc(nullptr, size));
    if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, size, nullptr, nullptr) <= 0)
        text[0] = '\0';
    return text;
}

char* wide_to_utf8_buf(const wchar_t* wide, char* buffer, std::size_t size)
{
    // Size 0 would turn the call below into a size query, and there is no byte to hold a
    // terminator.
    if (size == 0)
        return buffer;
    int limit = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    // A buffer that is too small may already hold part of the text without a terminator, hence the
    // reset to "".
    if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, buffer, limit, nullptr, nullptr) <= 0)
        buffer[0] = '\0';
    return buffer;
}

std::wstring utf8_to_wstring(std::string_view text)
{
    return to_wstring(CP_UTF8, text);
}

std::wstring ansi_to_wstring(std::string_view text)
{
    return to_wstring(CP_ACP, text);
}

std::string wstring_to_utf8(std::wstring_view wide)
{
    if (wide.empty() || wide.size() > INT_MAX)
        return {};
    int length = static_cast<int>(wide.size());
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), size, nullptr, nullptr);
    return text;
}

void wstring_to_utf8(std::wstring_view wide, std::string& out)
{
    // A UTF-16 unit takes at most three bytes (a pair of them four), so one
    // conversion into a block of that size needs no measuring call first.
    constexpr std::size_t MOST_BYTES_PER_UNIT = 3;
    if (wide.size() > INT_MAX / MOST_BYTES_PER_UNIT) {
        out = wstring_to_utf8(wide);
        return;
    }
    out.resize(wide.size() * MOST_BYTES_PER_UNIT);
    const int size = wide.empty() ? 0
                                  : WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                                                        static_cast<int>(wide.size()), out.data(),
                                                        static_cast<int>(out.size()), nullptr,
                                                        nullptr);
    out.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
}

int utf8_stat(const char* path, struct _stat64* status)
{
    std::wstring wide = utf8_to_wstring(path);
    if (_wstat64(wide.c_str(), status) != 0)
        return -1;
    if ((status->st_mode & _S_IFMT) != _S_IFREG || status->st_size != 0)
        return 0;
    // A failed re-read keeps the first answer: the file does exist.
    int fd = _wopen(wide.c_str(), _O_RDONLY | _O_BINARY);
    if (fd != -1) {
        // Read into a separate structure so that a failed call leaves the caller's status
        // untouched.
        struct _stat64 reread;
        if (_fstat64(fd, &reread) == 0)
            *status = reread;
        _close(fd);
    }
    return 0;
}

int utf8_open(const char* path, int flags, int mode)
{
    if ((flags & _O_TEXT) == 0)
        flags |= _O_BINARY;
    return _wopen(utf8_to_wstring(path).c_str(), flags, mode);
}
