// Drives the bridge the way a client library does: through a stand-in library
// whose kernel32 imports were rewritten to the bridge's name. Prints one line per
// step for the test to read.
//
//   bridge_client first-open STANDIN ROOT
//       LOCALAPPDATA=ROOT; open the device, ask for the version, send an
//       unsupported code, close.
//   bridge_client turns STANDIN ROOT COUNT MINE OTHER FIRST
//       COUNT turns of one version request each, taking turns with another
//       process through the named events MINE and OTHER; FIRST (1 or 0) says who
//       starts. The first turn also opens the device.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using OpenFn = HANDLE(WINAPI *)(const char *, DWORD *);
using IoctlFn = BOOL(WINAPI *)(HANDLE, DWORD, void *, DWORD, void *, DWORD, DWORD *, DWORD *);
using CloseFn = BOOL(WINAPI *)(HANDLE, DWORD *);

OpenFn standinOpen;
IoctlFn standinIoctl;
CloseFn standinClose;

bool LoadStandin(const char *path)
{
    HMODULE standin = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!standin) {
        std::printf("load-failed %lu\n", GetLastError());
        return false;
    }
    standinOpen = reinterpret_cast<OpenFn>(GetProcAddress(standin, "StandinOpen"));
    standinIoctl = reinterpret_cast<IoctlFn>(GetProcAddress(standin, "StandinIoctl"));
    standinClose = reinterpret_cast<CloseFn>(GetProcAddress(standin, "StandinClose"));
    return standinOpen && standinIoctl && standinClose;
}

HANDLE OpenDevice()
{
    DWORD error = 0;
    HANDLE device = standinOpen("\\\\.\\Commsbep", &error);
    std::printf("open %s\n", device == INVALID_HANDLE_VALUE ? "failed" : "ok");
    return device;
}

void Version(HANDLE device)
{
    DWORD value = 0xFFFFFFFF, returned = 0xFFFFFFFF, error = 0;
    BOOL ok = standinIoctl(device, 0x22002B, nullptr, 0, &value, 4, &returned, &error);
    std::printf("version ok=%d error=%lu value=%08lx returned=%lu\n", ok, error, value, returned);
}

int FirstOpen()
{
    HANDLE device = OpenDevice();
    if (device == INVALID_HANDLE_VALUE) return 1;
    Version(device);
    DWORD returned = 0xFFFFFFFF, error = 0;
    char buffer[8] = {};
    BOOL ok = standinIoctl(device, 0x220027, buffer, sizeof buffer, buffer, sizeof buffer, &returned, &error);
    std::printf("unsupported ok=%d error=%lu returned=%lu\n", ok, error, returned);
    ok = standinClose(device, &error);
    std::printf("close ok=%d\n", ok);
    return 0;
}

int Turns(int count, const char *mine, const char *other, bool first)
{
    HANDLE myTurn = CreateEventA(nullptr, FALSE, FALSE, mine);
    HANDLE theirTurn = CreateEventA(nullptr, FALSE, FALSE, other);
    if (!myTurn || !theirTurn) return 1;
    HANDLE device = INVALID_HANDLE_VALUE;
    for (int turn = 0; turn < count; ++turn) {
        if ((turn > 0 || !first) && WaitForSingleObject(myTurn, 30000) != WAIT_OBJECT_0) {
            std::printf("turn %d timed out\n", turn);
            return 1;
        }
        if (turn == 0) device = OpenDevice();
        DWORD value = 0, returned = 0, error = 0;
        if (!standinIoctl(device, 0x22002B, nullptr, 0, &value, 4, &returned, &error)) return 1;
        SetEvent(theirTurn);
    }
    std::printf("turns done\n");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) return 2;
    SetEnvironmentVariableA("LOCALAPPDATA", argv[3]);
    if (!LoadStandin(argv[2])) return 1;
    if (!std::strcmp(argv[1], "first-open")) return FirstOpen();
    if (!std::strcmp(argv[1], "turns") && argc == 8)
        return Turns(std::atoi(argv[4]), argv[5], argv[6], argv[7][0] == '1');
    return 2;
}
