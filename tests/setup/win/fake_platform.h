// A fake Windows for the setup program's run logic: an in-memory file system, a
// scripted user and child processes, every call recorded in order, and any call
// made to fail on demand.
#pragma once

#include "platform.h"

#include <map>
#include <set>
#include <string>
#include <vector>

class FakePlatform final : public SetupPlatform {
public:
    struct Box {
        HWND owner;
        std::wstring text;
        std::wstring caption;
        UINT type;
    };
    struct ProcessStart {
        std::wstring applicationName;
        std::wstring commandLine;
        bool processSecurityNull;
        bool threadSecurityNull;
        BOOL inheritHandles;
        DWORD creationFlags;
        bool environmentNull;
        std::wstring currentDirectory;
        STARTUPINFOW startupInfo;
        std::map<std::wstring, std::string> folderAtStart;  // files in the current directory
    };
    struct RegistryValue {
        DWORD type;
        std::string bytes;
    };
    using RegistryKeyValues = std::map<std::wstring, RegistryValue>;
    struct Execute {
        SHELLEXECUTEINFOW info;  // as passed, pointers included
        std::wstring verb;
        std::wstring file;
        std::wstring parameters;
        bool directoryNull;
    };

    // The machine and the user.
    std::wstring commandLine = L"\"C:\\Downloads\\setup.exe\"";
    std::wstring modulePath = L"C:\\Downloads\\setup.exe";
    std::string programBytes = "MZ setup program";
    BOOL admin = TRUE;
    std::wstring tempPath = L"C:\\Temp\\";
    std::wstring windowsDirectory = L"C:\\Windows";
    int answer = IDYES;
    DWORD scriptExitCode = 0;
    DWORD elevatedExitCode = 0;
    bool elevatedProcessHandle = true;     // ShellExecuteExW hands back a process handle
    DWORD waitResult = WAIT_OBJECT_0;
    std::wstring preexistingPayload;       // a file that appears in the fresh folder with it
    int shortWriteAt = 0;                  // the nth WriteFile reports one byte less
    std::map<std::wstring, std::string> files;
    std::set<std::wstring> folders{L"C:\\Temp", L"C:\\Windows"};
    // Keys by their full name, "HKLM\\..." or "HKCU\\...", as the 64-bit view
    // shows them; a 32-bit program that does not ask for the 64-bit view finds
    // HKLM\\SOFTWARE\\x under HKLM\\SOFTWARE\\WOW6432Node\\x instead.
    std::map<std::wstring, RegistryKeyValues> registry;
    HANDLE standardOutput = nullptr;  // what GetStdHandle(STD_OUTPUT_HANDLE) gives

    static RegistryValue Dword(DWORD value)
    {
        return RegistryValue{REG_DWORD, std::string(reinterpret_cast<const char*>(&value), sizeof value)};
    }
    // A string value with its terminating zero, as RegSetValueExW stores one.
    static RegistryValue Text(const std::wstring& text, DWORD type = REG_SZ)
    {
        return RegistryValue{type, std::string(reinterpret_cast<const char*>(text.c_str()),
                                               (text.size() + 1) * sizeof(wchar_t))};
    }

    // Makes the nth call (1-based; 0 = every call) of that name fail.
    void Fail(const std::string& call, int occurrence = 0) { failures_[call] = occurrence; }

    // What the run did.
    std::vector<std::wstring> trace;
    std::vector<Box> boxes;
    std::vector<Execute> executes;
    std::vector<ProcessStart> starts;
    std::vector<DWORD> waitTimeouts;
    std::set<HANDLE> openHandles;
    std::vector<HANDLE> badCloses;
    std::vector<REGSAM> registryAccess;  // the access asked for by each RegOpenKeyExW
    std::string printed;                 // what was written to the standard output

    static constexpr wchar_t kFolder[] = L"C:\\Temp\\MHT1A2B.tmp";

    std::wstring SysnativePowerShell() const
    {
        return windowsDirectory + L"\\Sysnative\\WindowsPowerShell\\v1.0\\powershell.exe";
    }
    std::wstring System32PowerShell() const
    {
        return windowsDirectory + L"\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
    }
    // Every file and folder whose path starts with the temporary path.
    std::set<std::wstring> TempEntries() const;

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

private:
    bool Fails(const std::string& call);
    void Record(const wchar_t* call, const std::wstring& argument = std::wstring());
    HANDLE Open(UINT_PTR value);
    static std::wstring Parent(const std::wstring& path);

    std::map<std::string, int> failures_;
    std::map<std::string, int> counts_;
    std::map<HANDLE, std::wstring> fileHandles_;
    std::map<HANDLE, std::wstring> keyHandles_;
    int writes_ = 0;
    UINT_PTR nextHandle_ = 0x100;
};

// Handles the fake hands out for the two kinds of child process.
inline HANDLE FakeElevatedProcess() { return reinterpret_cast<HANDLE>(0x3000); }
inline HANDLE FakeScriptProcess() { return reinterpret_cast<HANDLE>(0x2000); }
inline HANDLE FakeScriptThread() { return reinterpret_cast<HANDLE>(0x2004); }
