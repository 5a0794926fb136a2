// Entry point of the setup program: one run through the real Windows seam.
#include "setup_run.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    Win32Platform platform;
    return static_cast<int>(RunSetup(platform, kPayloadSet));
}
