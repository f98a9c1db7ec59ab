#include "qrnconf/cfg_file.h"

#include "qrncommon/wide.h"

std::FILE* open_config_file(const char* path)
{
    // The path is UTF-8; the narrow fopen would read it in the ANSI code page.
    return _wfopen(utf8_to_wstring(path).c_str(), L"r");
}
