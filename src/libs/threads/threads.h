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

// Starts a thread with the default stack size running entry(args); on
// failure writes the reason to the console and returns none.
qrn_thread_handle thread_start(qrn_thread_entry entry, void* args);
// Waits without time limit for the thread to end, reads its exit code and
// closes the handle. Returns the exit code, or 0 after writing the reason of
// a failing step to the console.
unsigned long thread_wait(qrn_thread_handle thread);
