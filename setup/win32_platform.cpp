// The real seam: thin pass-throughs to Windows.
#include "platform.h"

#include <shlobj.h>

// The leading :: in these bodies picks the Windows function; without it the name would find this
// member first and the call would recurse until the stack ran out.
BOOL Win32Platform::SetDefaultDllDirectories(DWORD directoryFlags) { return ::SetDefaultDllDirectories(directoryFlags); }
LPCWSTR Win32Platform::GetCommandLineW() { return ::GetCommandLineW(); }
// A path that does not fit comes back cut, with the returned length equal to size, so a caller has
// to treat that value as failure as well as zero.
DWORD Win32Platform::GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size)
{
    return ::GetModuleFileNameW(module, fileName, size);
}
BOOL Win32Platform::IsUserAnAdmin() { return ::IsUserAnAdmin(); }
// The process handle comes back in the caller's own structure, and only if its mask asked for one;
// the caller then has to close it.
BOOL Win32Platform::ShellExecuteExW(SHELLEXECUTEINFOW* info) { return ::ShellExecuteExW(info); }
DWORD Win32Platform::WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return ::WaitForSingleObject(handle, milliseconds);
}
BOOL Win32Platform::GetExitCodeProcess(HANDLE process, LPDWORD exitCode) { return ::GetExitCodeProcess(process, exitCode); }
BOOL Win32Platform::CloseHandle(HANDLE handle) { return ::CloseHandle(handle); }
int Win32Platform::MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    return ::MessageBoxW(owner, text, caption, type);
}
// Size comes before buffer here, the reverse of GetWindowsDirectoryW below. Both return a length
// larger than size when the buffer is too small.
DWORD Win32Platform::GetTempPathW(DWORD size, LPWSTR buffer) { return ::GetTempPathW(size, buffer); }
UINT Win32Platform::GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefix, UINT unique, LPWSTR tempFileName)
{
    return ::GetTempFileNameW(pathName, prefix, unique, tempFileName);
}
BOOL Win32Platform::DeleteFileW(LPCWSTR fileName) { return ::DeleteFileW(fileName); }
BOOL Win32Platform::CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES security)
{
    return ::CreateDirectoryW(pathName, security);
}
// Failure is INVALID_HANDLE_VALUE, not null, so a plain null test on the result misses it.
HANDLE Win32Platform::CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                                  DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile)
{
    return ::CreateFileW(fileName, access, shareMode, security, disposition, flagsAndAttributes, templateFile);
}
BOOL Win32Platform::WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
{
    return ::WriteFile(file, buffer, size, written, overlapped);
}
BOOL Win32Platform::CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists)
{
    return ::CopyFileW(existingFileName, newFileName, failIfExists);
}
UINT Win32Platform::GetWindowsDirectoryW(LPWSTR buffer, UINT size) { return ::GetWindowsDirectoryW(buffer, size); }
DWORD Win32Platform::GetFileAttributesW(LPCWSTR fileName) { return ::GetFileAttributesW(fileName); }
// Windows may write into commandLine while it parses it, so it must be a writable buffer and not a
// literal. On success the caller owns both handles in processInformation.
BOOL Win32Platform::CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processSecurity,
                                   LPSECURITY_ATTRIBUTES threadSecurity, BOOL inheritHandles, DWORD creationFlags,
                                   LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                                   LPPROCESS_INFORMATION processInformation)
{
    return ::CreateProcessW(applicationName, commandLine, processSecurity, threadSecurity, inheritHandles, creationFlags,
                            environment, currentDirectory, startupInfo, processInformation);
}
BOOL Win32Platform::RemoveDirectoryW(LPCWSTR pathName) { return ::RemoveDirectoryW(pathName); }
// The registry members return the error code itself, with zero for success, and do not report
// through the last error.
LONG Win32Platform::RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY key)
{
    return ::RegOpenKeyExW(root, subKey, options, access, key);
}
// Size counts bytes, not characters, and is both read and written; a stored string may come
// without its terminator.
LONG Win32Platform::RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                     LPDWORD size)
{
    return ::RegQueryValueExW(key, valueName, reserved, type, data, size);
}
LONG Win32Platform::RegCloseKey(HKEY key) { return ::RegCloseKey(key); }
HANDLE Win32Platform::GetStdHandle(DWORD which) { return ::GetStdHandle(which); }
