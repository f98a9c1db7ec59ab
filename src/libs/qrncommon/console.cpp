/*
 * Prefixes stderr diagnostics with the program's name, which set_program_name cuts from a path,
 * and with the thread id.
 */
#include "qrncommon/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

std::string program_name = "quorin_agentd";

void set_program_name(const char* path)
{
    // Each separator moves name on: "C:\bin/agent.exe" ends as "agent.exe".
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\')
            name = p + 1;
    }
    program_name = name;
}

void print_error(const char* format, ...)
{
    std::fprintf(stderr, "%s [%li]: ", program_name.c_str(), qrn_thread_id());
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}
