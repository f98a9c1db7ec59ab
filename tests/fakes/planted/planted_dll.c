/* Writes "<its own path>.loaded" when a process loads it. Every function it
 * exports is the same stub: cdecl, so the caller cleans the stack whatever
 * the arguments, and it answers a failure. */
#include "announce.h"

int planted_stub(void)
{
    return 1;
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
        announce(self, L".loaded");
    return TRUE;
}
