#pragma once
// Named mutexes serialising the agent's shared resources (the performance
// counter list). Windows mutexes: the same name refers to one
// kernel object, and the owning thread may lock again.

struct qrn_mutex {
    void* handle = nullptr;  // none before creation and after destruction
};

constexpr const char* QRN_MUTEX_PERFSTAT = "QRN_MUTEX_PERFSTAT";

// Creates (or opens) the named mutex, not owned, default security.
// 1 on success; 0 after writing the reason to the console.
int mutex_create(qrn_mutex* mutex, const char* name);
// Waits for ownership without time limit; a mutex that does not exist is not
// locked. A failed wait writes the caller's file and line and ends the program
// with exit status -1.
void mutex_lock(const char* file, int line, qrn_mutex* mutex);
// Releases ownership; a failure ends the program like mutex_lock.
void mutex_unlock(const char* file, int line, qrn_mutex* mutex);
// Closes the mutex: 1, or 0 after writing the reason (the handle then stays).
// A mutex that does not exist gives 1.
int mutex_destroy(qrn_mutex* mutex);

#define QRN_MUTEX_LOCK(mutex) mutex_lock(__FILE__, __LINE__, (mutex))
#define QRN_MUTEX_UNLOCK(mutex) mutex_unlock(__FILE__, __LINE__, (mutex))
