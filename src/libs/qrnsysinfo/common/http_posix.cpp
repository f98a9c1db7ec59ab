// The native test build has no outgoing connections: every fetch fails.

#include "qrnsysinfo/common/http.h"

bool fetch_web_page(const char*, const char*, unsigned short, std::string*, std::size_t)
{
    return false;
}
