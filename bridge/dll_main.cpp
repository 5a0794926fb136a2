// Library entry. The bridge has no load-time work: the device table and the log
// state are statically zero, and the log sets itself up at its first use.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
