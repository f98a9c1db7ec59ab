/*
 * Passes the path's bytes to fopen unchanged, for reading only.
 */
#include "qrnconf/cfg_file.h"

std::FILE* open_config_file(const char* path)
{
    return std::fopen(path, "r");
}
