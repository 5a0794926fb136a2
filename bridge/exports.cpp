// The bridge's own three entry points. Until the device emulation is in place
// every call goes straight on to kernel32 with its arguments unchanged.
#include <windows.h>

extern "C" HANDLE WINAPI BridgeCreateFileA(LPCSTR name, DWORD access, DWORD share,
                                          LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                          DWORD flags, HANDLE templateFile)
{
    return CreateFileA(name, access, share, security, disposition, flags, templateFile);
}

extern "C" BOOL WINAPI BridgeDeviceIoControl(HANDLE device, DWORD code, LPVOID input,
                                             DWORD inputSize, LPVOID output, DWORD outputSize,
                                             LPDWORD bytesReturned, LPOVERLAPPED overlapped)
{
    return DeviceIoControl(device, code, input, inputSize, output, outputSize, bytesReturned,
                           overlapped);
}

extern "C" BOOL WINAPI BridgeCloseHandle(HANDLE handle)
{
    return CloseHandle(handle);
}
