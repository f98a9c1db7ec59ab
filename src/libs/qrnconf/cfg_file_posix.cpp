#include "qrnconf/cfg_file.h"

#include <cerrno>
#include <sys/stat.h>

std::FILE* open_config_file(const char* path)
{
    std::FILE* file = std::fopen(path, "r");
    // A folder opens here but reads as nothing; on Windows it does not open,
    // and an Include naming one must fail the same way.
    struct stat info {};
    if (file != nullptr && fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        errno = EISDIR;
        return nullptr;
    }
    return file;
}
