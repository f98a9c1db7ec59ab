// Native stand-in so that the portable code (the log) runs natively: a
// recursive mutex per creation. Names are not shared between creations, which
// the native programs never rely on.
#include "threads/mutexes.h"

#include <mutex>

int mutex_create(qrn_mutex* mutex, const char* /*name*/)
{
    mutex->handle = new std::recursive_mutex;
    return 1;
}

void mutex_lock(const char* /*file*/, int /*line*/, qrn_mutex* mutex)
{
    if (mutex->handle != nullptr)
        static_cast<std::recursive_mutex*>(mutex->handle)->lock();
}

void mutex_unlock(const char* /*file*/, int /*line*/, qrn_mutex* mutex)
{
    if (mutex->handle != nullptr)
        static_cast<std::recursive_mutex*>(mutex->handle)->unlock();
}

int mutex_destroy(qrn_mutex* mutex)
{
    delete static_cast<std::recursive_mutex*>(mutex->handle);
    mutex->handle = nullptr;
    return 1;
}
