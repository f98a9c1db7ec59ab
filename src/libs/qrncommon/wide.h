#pragma once
// Conversions between the agent's UTF-8 texts and Windows wide texts, and the
// file calls that take UTF-8 paths. Windows only.

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/stat.h>

// New owned wide texts (qrn_free them); an unconvertible text gives L"".
wchar_t* utf8_to_wide(const char* text);
wchar_t* ansi_to_wide(const char* text);  // from the ANSI code page
wchar_t* oem_to_wide(const char* text);   // from the OEM code page
// New owned UTF-8 text; an unconvertible text gives "".
char* wide_to_utf8(const wchar_t* wide);
// Converts into buffer (size bytes); on failure, including a buffer too
// small, the buffer holds "". Returns buffer.
char* wide_to_utf8_buf(const wchar_t* wide, char* buffer, std::size_t size);

// The same for C++ callers.
std::wstring utf8_to_wstring(std::string_view text);
std::wstring ansi_to_wstring(std::string_view text);  // from the ANSI code page
std::string wstring_to_utf8(std::wstring_view wide);
// The same into `out`, converting once into its block, which is reused when
// it is large enough: for texts converted one after the other.
void wstring_to_utf8(std::wstring_view wide, std::string& out);

// _wstat64 with a UTF-8 path. A regular file reported with size 0 is opened
// and its status read again from the handle (links report 0 there).
// 0 or -1 with errno, like stat.
int utf8_stat(const char* path, struct _stat64* status);
// _wopen with a UTF-8 path, in binary mode unless _O_TEXT is asked for, so
// that positions are byte offsets.
int utf8_open(const char* path, int flags, int mode = _S_IREAD | _S_IWRITE);
