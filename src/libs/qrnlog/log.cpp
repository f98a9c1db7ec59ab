#include "qrnlog/log.h"

#include <cstdarg>
#include <cstdio>

// Placeholder until the real log lands: everything to stderr.
void qrn_log(int level, const char* format, ...)
{
    if (level != LVL_INFORMATION && level > 3)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}
