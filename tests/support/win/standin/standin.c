/* Stand-in for a Motorola client library: a 32-bit library without a C runtime
 * that imports exactly the kernel32 functions of the supported libraries through
 * the import name "KERNEL32.dll". Tests patch that name to the bridge's and then
 * drive the CommSBEP device through the entry points below, exactly as the
 * vendor libraries do: through the imported functions. */

typedef unsigned long DWORD;
typedef int BOOL;
typedef void *HANDLE;

#define STANDIN_API __stdcall

/* Each import's address slot, filled in by the loader. */
#define DECLARE_SLOT(name) extern void *_imp__##name;
#include "kernel32_imports.h"
STANDIN_IMPORTS(DECLARE_SLOT)

#define SLOT_ADDRESS(name) &_imp__##name,
#define SLOT_NAME(name) #name,
static void **const importSlots[] = { STANDIN_IMPORTS(SLOT_ADDRESS) };
static const char *const importNames[] = { STANDIN_IMPORTS(SLOT_NAME) };

typedef HANDLE(__stdcall *CreateFileAFn)(const char *, DWORD, DWORD, void *, DWORD, DWORD, HANDLE);
typedef BOOL(__stdcall *DeviceIoControlFn)(HANDLE, DWORD, void *, DWORD, void *, DWORD, DWORD *, void *);
typedef BOOL(__stdcall *CloseHandleFn)(HANDLE);
typedef DWORD(__stdcall *GetLastErrorFn)(void);
typedef void(__stdcall *SetLastErrorFn)(DWORD);
typedef DWORD(__stdcall *NoArgumentFn)(void);

#define CALL(type, name) ((type)_imp__##name)

/* Builds that stand in for the two different vendor libraries carry a label of
 * their own, so that each has a digest of its own. */
#ifdef STANDIN_LABEL
__attribute__((used)) static const char standinLabel[] = STANDIN_LABEL;
#endif

BOOL __stdcall StandinEntry(HANDLE module, DWORD reason, void *reserved)
{
    (void)module; (void)reason; (void)reserved;
    return 1;
}

DWORD STANDIN_API StandinImportCount(void)
{
    return sizeof importSlots / sizeof importSlots[0];
}

const char *STANDIN_API StandinImportName(DWORD index)
{
    return index < StandinImportCount() ? importNames[index] : 0;
}

void *STANDIN_API StandinImportAddress(DWORD index)
{
    return index < StandinImportCount() ? *importSlots[index] : 0;
}

/* Opens a file or device the way the vendor libraries open the driver. */
HANDLE STANDIN_API StandinOpen(const char *name, DWORD *lastError)
{
    HANDLE handle = CALL(CreateFileAFn, CreateFileA)(name, 0xC0000000UL, 0, 0, 3, 0, 0);
    *lastError = CALL(GetLastErrorFn, GetLastError)();
    return handle;
}

/* One I/O control request; the last error is read through the imported GetLastError. */
BOOL STANDIN_API StandinIoctl(HANDLE device, DWORD code, void *input, DWORD inputSize,
                              void *output, DWORD outputSize, DWORD *bytesReturned,
                              DWORD *lastError)
{
    BOOL ok = CALL(DeviceIoControlFn, DeviceIoControl)(device, code, input, inputSize, output,
                                                       outputSize, bytesReturned, 0);
    *lastError = CALL(GetLastErrorFn, GetLastError)();
    return ok;
}

BOOL STANDIN_API StandinClose(HANDLE handle, DWORD *lastError)
{
    BOOL ok = CALL(CloseHandleFn, CloseHandle)(handle);
    *lastError = CALL(GetLastErrorFn, GetLastError)();
    return ok;
}

/* Calls a few harmless imports through the bridge; 0 when each answered sensibly. */
DWORD STANDIN_API StandinSelfTest(void)
{
    DWORD failures = 0;
    CALL(SetLastErrorFn, SetLastError)(0x1234);
    if (CALL(GetLastErrorFn, GetLastError)() != 0x1234) failures |= 1;
    if (CALL(NoArgumentFn, GetACP)() == 0) failures |= 2;
    if (CALL(NoArgumentFn, GetCurrentThreadId)() == 0) failures |= 4;
    if (CALL(NoArgumentFn, GetCommandLineA)() == 0) failures |= 8;
    if (CALL(NoArgumentFn, GetVersion)() == 0) failures |= 16;
    return failures;
}
