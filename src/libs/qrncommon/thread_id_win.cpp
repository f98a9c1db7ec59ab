/*
 * Returns the calling thread's Windows identifier, converted to long.
 */
#include "qrncommon/console.h"

#include <windows.h>

long qrn_thread_id()
{
    return static_cast<long>(GetCurrentThreadId());
}
