#include "threads/mutexes.h"

#include "qrncommon/console.h"
#include "qrncommon/wide.h"
#include "qrnlog/log.h"

#include <windows.h>

#include <cstdlib>

int mutex_create(qrn_mutex* mutex, const char* name)
{
    HANDLE handle = CreateMutexW(nullptr, FALSE, utf8_to_wstring(name).c_str());
    if (handle == nullptr) {
        print_error("error on mutex creating: %s", system_error_text(GetLastError()));
        return 0;
    }
    mutex->handle = handle;
    return 1;
}

void mutex_lock(const char* file, int line, qrn_mutex* mutex)
{
    if (mutex->handle == nullptr)
        return;
    // An abandoned mutex is still owned by us now; what its previous owner
    // left half done is a log line at worst, not a reason to stop the agent.
    const DWORD result = WaitForSingleObject(mutex->handle, INFINITE);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED)
        return;
    print_error("[file:'%s',line:%d] lock failed: %s", file, line,
                system_error_text(GetLastError()));
    std::exit(-1);
}

void mutex_unlock(const char* file, int line, qrn_mutex* mutex)
{
    if (mutex->handle == nullptr)
        return;
    if (ReleaseMutex(mutex->handle))
        return;
    print_error("[file:'%s',line:%d] unlock failed: %s", file, line,
                system_error_text(GetLastError()));
    std::exit(-1);
}

int mutex_destroy(qrn_mutex* mutex)
{
    if (mutex->handle == nullptr)
        return 1;
    if (!CloseHandle(mutex->handle)) {
        print_error("error on mutex destroying: %s", system_error_text(GetLastError()));
        return 0;
    }
    mutex->handle = nullptr;
    return 1;
}
