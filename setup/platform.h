// The setup program's seam to Windows: every Win32 call the run makes goes through
// SetupPlatform, under the Win32 name and with the Win32 signature, so that the run
// logic can be driven by a fake that records every call and fails any of them.
#pragma once

#include <windows.h>
#include <shellapi.h>

// Puts the Windows calls of a setup run behind virtual methods, so the run logic depends on an
// interface and not on the system. RunSetup receives the object by reference and passes it down to
// its helpers, which use it for elevation, the policy lookup, unpacking and the installer process.
// Neither class holds data, so handles, buffers and their cleanup stay with the caller. Results
// keep their Win32 meaning, and failure therefore looks different from one method to the next.
class SetupPlatform {
public:
    virtual ~SetupPlatform() = default;

    virtual BOOL SetDefaultDllDirectories(DWORD directoryFlags) = 0;
    virtual LPCWSTR GetCommandLineW() = 0;
    // A path that does not fit is cut and the result equals size, so callers must treat 0 and any
    // result of at least size as failure.
    virtual DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) = 0;
    virtual BOOL IsUserAnAdmin() = 0;
    // The process handle comes back in info only when fMask has SEE_MASK_NOCLOSEPROCESS; it can be
    // null even on success, and otherwise the caller closes it.
    virtual BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) = 0;
    virtual DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) = 0;
    virtual BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) = 0;
    virtual BOOL CloseHandle(HANDLE handle) = 0;
    virtual int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) = 0;
    virtual DWORD GetTempPathW(DWORD size, LPWSTR buffer) = 0;
    // With unique 0 this also creates the file, which is why the run deletes it before making a
    // folder of the same name.
    virtual UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefix, UINT unique, LPWSTR tempFileName) = 0;
    virtual BOOL DeleteFileW(LPCWSTR fileName) = 0;
    virtual BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES security) = 0;
    // Failure is INVALID_HANDLE_VALUE, not null, so a null test would miss it.
    virtual HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile) = 0;
    virtual BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) = 0;
    virtual BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists) = 0;
    virtual UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) = 0;
    virtual DWORD GetFileAttributesW(LPCWSTR fileName) = 0;
    // The command line must be a writable buffer, because Windows may modify it. On success the
    // caller owns both the process and the thread handle.
    virtual BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processSecurity,
                                LPSECURITY_ATTRIBUTES threadSecurity, BOOL inheritHandles, DWORD creationFlags,
                                LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                                LPPROCESS_INFORMATION processInformation) = 0;
    virtual BOOL RemoveDirectoryW(LPCWSTR pathName) = 0;
    // The registry methods return an error code, where ERROR_SUCCESS is 0; testing them like a
    // BOOL would invert the result.
    virtual LONG RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY key) = 0;
    // Size counts bytes, in and out. Stored text may lack its terminator, so callers hold back
    // room for one.
    virtual LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                  LPDWORD size) = 0;
    virtual LONG RegCloseKey(HKEY key) = 0;
    virtual HANDLE GetStdHandle(DWORD which) = 0;
};

// The real seam: each method calls the Windows function of the same name.
class Win32Platform final : public SetupPlatform {
public:
    // Inside these methods the unqualified name finds the member itself, so each body needs the ::
    // prefix to reach Windows instead of recursing.
    BOOL SetDefaultDllDirectories(DWORD directoryFlags) override;
    LPCWSTR GetCommandLineW() override;
    DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) override;
    BOOL IsUserAnAdmin() override;
    BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) override;
    DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override;
    BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) override;
    BOOL CloseHandle(HANDLE handle) override;
    int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) override;
    DWORD GetTempPathW(DWORD size, LPWSTR buffer) override;
    UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefix, UINT unique, LPWSTR tempFileName) override;
    BOOL DeleteFileW(LPCWSTR fileName) override;
    BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES security) override;
    HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                       DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile) override;
    BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) override;
    BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists) override;
    UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) override;
    DWORD GetFileAttributesW(LPCWSTR fileName) override;
    BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processSecurity,
                        LPSECURITY_ATTRIBUTES threadSecurity, BOOL inheritHandles, DWORD creationFlags,
                        LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                        LPPROCESS_INFORMATION processInformation) override;
    BOOL RemoveDirectoryW(LPCWSTR pathName) override;
    LONG RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY key) override;
    LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                          LPDWORD size) override;
    LONG RegCloseKey(HKEY key) override;
    HANDLE GetStdHandle(DWORD which) override;
};
