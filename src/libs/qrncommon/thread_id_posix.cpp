/*
 * Asks the Linux kernel for the calling thread's id directly.
 */
#include "qrncommon/console.h"

#include <sys/syscall.h>
#include <unistd.h>

long qrn_thread_id()
{
    return static_cast<long>(syscall(SYS_gettid));
}
