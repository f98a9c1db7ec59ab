// The stand-in as wevtapi.dll: at process end it reports the handles that
// were never closed, so a black-box test can see a leak.
#include "wevtapi_standin.h"

#include <cstdio>
#include <cstdlib>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_DETACH) {
        if (const char* path = std::getenv("QRN_WEVTAPI_REPORT")) {
            if (std::FILE* f = std::fopen(path, "w")) {
                std::fprintf(f, "open handles: %ld\n", standin_open_handles());
                std::fclose(f);
            }
        }
    }
    return TRUE;
}
