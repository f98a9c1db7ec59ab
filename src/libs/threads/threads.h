#pragma once
// Starting and reaping the agent's worker threads (Windows threads).

// What each worker thread receives; allocated by its starter, freed by the
// thread.
struct thread_args {
    int thread_index;   // the thread's slot in the handle table
    int worker_number;  // 1-based number within its kind
    void* data;         // listening socket, active server, or none
};

#if defined(_WIN32)
#define QRN_THREAD_CALL __stdcall
#else
#define QRN_THREAD_CALL
#endif

// A thread entry: receives one pointer and returns the thread's exit code.
// Declare entries as: unsigned long QRN_THREAD_CALL name(void* args)
using qrn_thread_entry = unsigned long(QRN_THREAD_CALL*)(void* args);
// The Windows handle of a started thread; none when starting failed.
using qrn_thread_handle = void*;

// The stack every thread of the agent reserves, the program's first thread
// included (the link sets it in the program's header to the same number).
// Windows commits only the pages a thread touches; Wine gives no thread less
// than 1 MiB, so this is the stack the tests under Wine run with too.
// Measured: a regular expression of 2,780 nested groups compiles within it,
// and a global expression from a server (2,047 bytes) nests at most 1,023.
constexpr unsigned long QRN_THREAD_STACK_SIZE = 1048576;  // 1 MiB

// Starts a thread with a stack of QRN_THREAD_STACK_SIZE running entry(args);
// on failure writes the reason to the console and returns none.
qrn_thread_handle thread_start(qrn_thread_entry entry, void* args);
// Waits without time limit for the thread to end, reads its exit code and
// closes the handle. Returns the exit code, or 0 after writing the reason of
// a failing step to the console.
unsigned long thread_wait(qrn_thread_handle thread);
