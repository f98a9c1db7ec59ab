/*
 * Converts with two MultiByteToWideChar calls: the first counts the UTF-16 units, the second fills
 * a string of that size. Any failure gives the empty text.
 */
#include "charset.h"

#include <windows.h>

#include <climits>

std::u16string codepage_to_utf16(unsigned codepage, const char* in, std::size_t size)
{
    // The API takes an int length and treats zero as an error.
    if (size == 0 || size > INT_MAX)
        return {};
    const int length = static_cast<int>(size);
    const int units = MultiByteToWideChar(codepage, 0, in, length, nullptr, 0);
    if (units <= 0)
        return {};
    std::u16string wide(static_cast<std::size_t>(units), u'\0');
    if (MultiByteToWideChar(codepage, 0, in, length, reinterpret_cast<wchar_t*>(wide.data()),
                            units) != units)
        return {};
    return wide;
}
