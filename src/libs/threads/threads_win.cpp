/*
 * Starts Windows threads and collects their exit codes; a handle from thread_start stays open
 * until thread_wait closes it.
 */
#include "threads/threads.h"

#include "qrncommon/console.h"
#include "qrnlog/log.h"

#include <windows.h>

qrn_thread_handle thread_start(qrn_thread_entry entry, void* args)
{
    // The flag makes the size the reserved stack; without it the number would set the initially
    // committed part.
    HANDLE thread = CreateThread(nullptr, QRN_THREAD_STACK_SIZE, entry, args,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr)
        print_error("failed to create a thread: %s", system_error_text(GetLastError()));
    return thread;
}

unsigned long thread_wait(qrn_thread_handle thread)
{
    if (WaitForSingleObject(thread, INFINITE) == WAIT_FAILED) {
        print_error("Error on thread waiting. [%s]", system_error_text(GetLastError()));
        return 0;
    }
    DWORD code = 0;
    if (!GetExitCodeThread(thread, &code)) {
        print_error("Error on thread exit code receiving. [%s]",
                    system_error_text(GetLastError()));
        return 0;
    }
    // The exit code is already known here, yet a failed close still returns 0 in its place.
    if (!CloseHandle(thread)) {
        print_error("Error on thread closing. [%s]", system_error_text(GetLastError()));
        return 0;
    }
    return code;
}
