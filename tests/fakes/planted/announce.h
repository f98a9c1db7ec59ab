/* Leaves a file "<the module's own path><suffix>" to say that the module ran. */
#pragma once

#include <windows.h>

static void announce(HMODULE module, const wchar_t* suffix)
{
    wchar_t path[MAX_PATH + 16];
    DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    lstrcatW(path, suffix);
    HANDLE mark = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              NULL);
    if (mark != INVALID_HANDLE_VALUE)
        CloseHandle(mark);
}
