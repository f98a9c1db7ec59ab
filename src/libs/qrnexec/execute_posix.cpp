#include "qrnexec/execute.h"

#include "qrncommon/common.h"
#include "qrncommon/memory.h"
#include "qrncommon/str.h"

// The native build tests portable code only: there is no command interpreter
// to run, so every command fails.

int qrn_execute_wait(const char*, char** output, char* error, std::size_t error_size, int)
{
    if (output != nullptr)
        qrn_free(*output);
    if (error_size > 0)
        copy_bounded(error, "command execution is not available in this build", error_size);
    return FAIL;
}

int qrn_execute_nowait(const char*)
{
    return FAIL;
}
