/* The kernel32 functions that the supported Motorola client libraries import:
 * the bridge's three own functions first, then the 72 it forwards. */
#define STANDIN_OWN_IMPORTS(X) X(CreateFileA) X(DeviceIoControl) X(CloseHandle)
/* X stands for a macro with one argument that the user of the list supplies: with X(f) defined as
   #f followed by a comma, the list becomes the entries of a string table. Nothing separates the
   entries here, so X has to bring its own comma or semicolon. Each line but the last needs its
   backslash, or the list ends early. */
#define STANDIN_FORWARDED_IMPORTS(X) \
    X(CompareStringA) X(CompareStringW) X(CreateMutexA) X(DeleteCriticalSection) \
    X(EnterCriticalSection) X(ExitProcess) X(FlushFileBuffers) X(FreeEnvironmentStringsA) \
    X(FreeEnvironmentStringsW) X(GetACP) X(GetCPInfo) X(GetCommandLineA) X(GetCurrentProcess) \
    X(GetCurrentThreadId) X(GetEnvironmentStrings) X(GetEnvironmentStringsW) X(GetFileType) \
    X(GetLastError) X(GetLocalTime) X(GetModuleFileNameA) X(GetModuleHandleA) X(GetOEMCP) \
    X(GetProcAddress) X(GetStartupInfoA) X(GetStdHandle) X(GetStringTypeA) X(GetStringTypeW) \
    X(GetSystemTime) X(GetTimeZoneInformation) X(GetVersion) X(GetVersionExA) X(GlobalAlloc) \
    X(GlobalFree) X(GlobalSize) X(HeapAlloc) X(HeapCreate) X(HeapDestroy) X(HeapFree) \
    X(HeapReAlloc) X(HeapSize) X(InitializeCriticalSection) X(InterlockedDecrement) \
    X(InterlockedIncrement) X(IsBadCodePtr) X(IsBadReadPtr) X(IsBadWritePtr) X(LCMapStringA) \
    X(LCMapStringW) X(LeaveCriticalSection) X(LoadLibraryA) X(MultiByteToWideChar) \
    X(RaiseException) X(ReadFile) X(ReleaseMutex) X(RtlUnwind) X(SetEnvironmentVariableA) \
    X(SetFilePointer) X(SetHandleCount) X(SetLastError) X(SetStdHandle) \
    X(SetUnhandledExceptionFilter) X(Sleep) X(TerminateProcess) X(TlsAlloc) X(TlsFree) \
    X(TlsGetValue) X(TlsSetValue) X(VirtualAlloc) X(VirtualFree) X(WaitForSingleObject) \
    X(WideCharToMultiByte) X(WriteFile)
/* Keeps the own functions in front, so in a table built from it they take indexes 0 to 2 and the
   forwarded ones start at 3. */
#define STANDIN_IMPORTS(X) STANDIN_OWN_IMPORTS(X) STANDIN_FORWARDED_IMPORTS(X)
