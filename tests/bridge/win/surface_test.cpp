// Loads the bridge (and a patched stand-in client) under wine and checks what the
// Windows loader makes of its export surface. Prints one line per fault and ends
// with 0 only when there was none.
#include <windows.h>
#include <cstdio>
#include <cstring>

#include "standin/kernel32_imports.h"

namespace {

#define NAME_OF(name) #name,
const char *const ownNames[] = {STANDIN_OWN_IMPORTS(NAME_OF)};
const char *const forwardedNames[] = {STANDIN_FORWARDED_IMPORTS(NAME_OF)};
const char *const aliasNames[] = {"BridgeCreateFileA@28", "BridgeDeviceIoControl@32",
                                  "BridgeCloseHandle@4"};

int faults = 0;

void fault(const char *what, const char *name)
{
    std::printf("FAULT %s: %s\n", what, name);
    ++faults;
}

HMODULE loadBridge(const char *path)
{
    HMODULE bridge = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!bridge) {
        std::printf("FAULT cannot load %s: error %lu\n", path, GetLastError());
        ++faults;
    }
    return bridge;
}

// Every forwarded name resolves through the bridge to kernel32's own function,
// and each alias to the same code as its plain name.
void checkForwarders(const char *bridgePath)
{
    HMODULE bridge = loadBridge(bridgePath);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!bridge) return;
    for (const char *name : forwardedNames) {
        FARPROC viaBridge = GetProcAddress(bridge, name);
        FARPROC direct = GetProcAddress(kernel, name);
        if (!viaBridge) fault("forwarder does not resolve", name);
        else if (viaBridge != direct) fault("forwarder resolves elsewhere", name);
    }
    for (int i = 0; i < 3; ++i) {
        FARPROC plain = GetProcAddress(bridge, ownNames[i]);
        FARPROC alias = GetProcAddress(bridge, aliasNames[i]);
        if (!plain || !alias) fault("own export missing", ownNames[i]);
        else if (plain != alias) fault("alias is other code", aliasNames[i]);
        else if (plain == GetProcAddress(kernel, ownNames[i])) fault("own export is kernel32's", ownNames[i]);
    }
}

// The library entry answers TRUE for thread attach, thread detach, process detach
// and process attach (reasons 2, 3, 0, 1).
void checkEntry(const char *bridgePath)
{
    HMODULE bridge = loadBridge(bridgePath);
    if (!bridge) return;
    auto base = reinterpret_cast<const unsigned char *>(bridge);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(base + dos->e_lfanew);
    using Entry = BOOL(WINAPI *)(HINSTANCE, DWORD, LPVOID);
    auto entry = reinterpret_cast<Entry>(const_cast<unsigned char *>(base) +
                                         nt->OptionalHeader.AddressOfEntryPoint);
    const DWORD reasons[] = {DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_DETACH,
                             DLL_PROCESS_ATTACH};
    for (DWORD reason : reasons) {
        if (entry(bridge, reason, nullptr) != TRUE) {
            char text[32];
            std::snprintf(text, sizeof text, "reason %lu", reason);
            fault("entry did not return TRUE", text);
        }
    }
}

// Loads and unloads the bridge without calling it.
void loadOnly(const char *bridgePath)
{
    HMODULE bridge = loadBridge(bridgePath);
    if (bridge) FreeLibrary(bridge);
}

// A stand-in whose import name was patched to the bridge's binds every import:
// the three own functions to the bridge, all others to kernel32.
void checkPatchedStandin(const char *standinPath)
{
    HMODULE standin = loadBridge(standinPath);
    if (!standin) return;
    HMODULE bridge = GetModuleHandleA("HARLUNE.dll");
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!bridge) {
        fault("patched stand-in did not load the bridge", standinPath);
        return;
    }
    using CountFn = DWORD(WINAPI *)();
    using NameFn = const char *(WINAPI *)(DWORD);
    using AddressFn = void *(WINAPI *)(DWORD);
    auto count = reinterpret_cast<CountFn>(GetProcAddress(standin, "StandinImportCount"));
    auto nameOf = reinterpret_cast<NameFn>(GetProcAddress(standin, "StandinImportName"));
    auto addressOf = reinterpret_cast<AddressFn>(GetProcAddress(standin, "StandinImportAddress"));
    auto selfTest = reinterpret_cast<CountFn>(GetProcAddress(standin, "StandinSelfTest"));
    if (!count || !nameOf || !addressOf || !selfTest) {
        fault("stand-in entry points missing", standinPath);
        return;
    }
    if (count() != 75) fault("stand-in import count", "not 75");
    for (DWORD i = 0; i < count(); ++i) {
        const char *name = nameOf(i);
        bool own = i < 3;
        FARPROC expected = GetProcAddress(own ? bridge : kernel, name);
        if (reinterpret_cast<void *>(expected) != addressOf(i)) fault("import bound elsewhere", name);
    }
    if (selfTest() != 0) fault("calls through the bridge", "self test failed");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::printf("usage: surface_test forwarders|entry|load|standin PATH\n");
        return 2;
    }
    const char *mode = argv[1];
    if (!std::strcmp(mode, "forwarders")) checkForwarders(argv[2]);
    else if (!std::strcmp(mode, "entry")) checkEntry(argv[2]);
    else if (!std::strcmp(mode, "load")) loadOnly(argv[2]);
    else if (!std::strcmp(mode, "standin")) checkPatchedStandin(argv[2]);
    else {
        std::printf("unknown mode %s\n", mode);
        return 2;
    }
    std::printf("%s: %d fault(s)\n", mode, faults);
    return faults == 0 ? 0 : 1;
}
