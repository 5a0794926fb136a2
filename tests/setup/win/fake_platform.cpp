/*
 * Answers the Windows calls of a setup run from maps, strings and flags that a test fills in
 * beforehand and inspects afterwards. Each override adds an entry to trace, even when it then
 * fails, so the trace shows attempts as well as successes. Calls that change files or folders work
 * on the same two containers, which makes the result of one call depend on those before it.
 * Handles pass through Open into openHandles and leave it through CloseHandle or RegCloseKey, so
 * whatever remains there after a run was never closed.
 */
#include "fake_platform.h"

#include <cstring>
#include <cwchar>

// Before C++17 a static constexpr array needs this definition outside the class as soon as
// something binds to its address.
constexpr wchar_t FakePlatform::kFolder[];

// Counts are kept per call name and go up even when no failure is scripted, so Fail("WriteFile",
// 2) hits the second call that gets as far as this check. A caller that returns earlier, or
// short-circuits past it, does not use up a count.
bool FakePlatform::Fails(const std::string& call)
{
    int count = ++counts_[call];
    auto found = failures_.find(call);
    return found != failures_.end() && (found->second == 0 || found->second == count);
}

void FakePlatform::Record(const wchar_t* call, const std::wstring& argument)
{
    trace.push_back(argument.empty() ? std::wstring(call) : std::wstring(call) + L" " + argument);
}

// openHandles is a set, so opening the same fixed value twice leaves one entry, and the second
// close of it counts as a bad one.
HANDLE FakePlatform::Open(UINT_PTR value)
{
    HANDLE handle = reinterpret_cast<HANDLE>(value);
    openHandles.insert(handle);
    return handle;
}

// Gives "C:\Temp" for "C:\Temp\a.txt", without the trailing backslash, which is the form folders
// uses. A path with no backslash gives an empty string.
std::wstring FakePlatform::Parent(const std::wstring& path)
{
    size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// The default tempPath ends in a backslash, so the folder "C:\Temp" itself is not among the
// entries, only what lies below it.
std::set<std::wstring> FakePlatform::TempEntries() const
{
    std::set<std::wstring> entries;
    std::wstring root = tempPath;
    for (const auto& file : files) {
        if (file.first.compare(0, root.size(), root) == 0) entries.insert(file.first);
    }
    for (const auto& folder : folders) {
        if (folder.compare(0, root.size(), root) == 0) entries.insert(folder);
    }
    return entries;
}

BOOL FakePlatform::SetDefaultDllDirectories(DWORD directoryFlags)
{
    wchar_t flags[16];
    std::swprintf(flags, 16, L"%#lx", static_cast<unsigned long>(directoryFlags));
    Record(L"SetDefaultDllDirectories", flags);
    return TRUE;
}

LPCWSTR FakePlatform::GetCommandLineW()
{
    Record(L"GetCommandLineW");
    return commandLine.c_str();
}

DWORD FakePlatform::GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size)
{
    Record(L"GetModuleFileNameW");
    if (module != nullptr || Fails("GetModuleFileNameW")) return 0;
    std::wcsncpy(fileName, modulePath.c_str(), size);
    // wcsncpy writes no terminator when the path fills the buffer, so the cut is finished by hand
    // and reported by returning size. The default path has 22 characters: a buffer of 22 receives
    // 21 plus the terminator and returns 22, while a buffer of 23 also returns 22 but holds the
    // whole path.
    if (modulePath.size() >= size) {
        fileName[size - 1] = L'\0';
        return size;
    }
    return static_cast<DWORD>(modulePath.size());
}

BOOL FakePlatform::IsUserAnAdmin()
{
    Record(L"IsUserAnAdmin");
    return admin;
}

BOOL FakePlatform::ShellExecuteExW(SHELLEXECUTEINFOW* info)
{
    Record(L"ShellExecuteExW");
    Execute execute;
    // The structure is copied with its pointers, which may dangle once the caller's strings are
    // gone; the separate string copies stay valid for checks after the run.
    execute.info = *info;
    execute.verb = info->lpVerb ? info->lpVerb : L"<null>";
    execute.file = info->lpFile ? info->lpFile : L"<null>";
    execute.parameters = info->lpParameters ? info->lpParameters : L"<null>";
    execute.directoryNull = info->lpDirectory == nullptr;
    executes.push_back(execute);
    if (Fails("ShellExecuteExW")) return FALSE;
    // The call can succeed and still give no process handle, a case the caller has to handle apart
    // from failure.
    info->hProcess = elevatedProcessHandle ? Open(0x3000) : nullptr;
    return TRUE;
}

DWORD FakePlatform::WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    Record(L"WaitForSingleObject");
    waitTimeouts.push_back(milliseconds);
    // Waiting on a handle that was closed too early, or never opened, fails here whatever
    // waitResult says.
    if (openHandles.count(handle) == 0) return WAIT_FAILED;
    return waitResult;
}

BOOL FakePlatform::GetExitCodeProcess(HANDLE process, LPDWORD exitCode)
{
    Record(L"GetExitCodeProcess");
    if (Fails("GetExitCodeProcess")) {
        *exitCode = 0xBAD;  // whatever it leaves behind must not be used
        return FALSE;
    }
    if (process == FakeElevatedProcess() && openHandles.count(process)) {
        *exitCode = elevatedExitCode;
        return TRUE;
    }
    if (process == FakeScriptProcess() && openHandles.count(process)) {
        *exitCode = scriptExitCode;
        return TRUE;
    }
    return FALSE;
}

BOOL FakePlatform::CloseHandle(HANDLE handle)
{
    // The path is looked up before anything is erased, because the trace entry names the file
    // being closed.
    auto file = fileHandles_.find(handle);
    Record(L"CloseHandle", file != fileHandles_.end() ? file->second
                           : handle == FakeScriptThread() ? L"thread"
                           : handle == FakeScriptProcess() || handle == FakeElevatedProcess() ? L"process"
                                                                                              : L"?");
    if (openHandles.erase(handle) == 0) {
        badCloses.push_back(handle);
        return FALSE;
    }
    fileHandles_.erase(handle);
    return TRUE;
}

int FakePlatform::MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    Record(L"MessageBoxW");
    boxes.push_back(Box{owner, text, caption, type});
    // A box with only an OK button can't return the scripted answer. The mask strips icon and
    // other flags first: MB_YESNO | MB_ICONQUESTION is 0x24, which masks to 4, so answer is
    // returned.
    return (type & MB_TYPEMASK) == MB_OK ? IDOK : answer;
}

DWORD FakePlatform::GetTempPathW(DWORD size, LPWSTR buffer)
{
    Record(L"GetTempPathW");
    if (Fails("GetTempPathW")) return 0;
    // The two results count differently: too small a buffer gets the size needed with the
    // terminator, success gets the length without it. For "C:\Temp\" that is 9 and 8.
    if (tempPath.size() + 1 > size) return static_cast<DWORD>(tempPath.size() + 1);
    std::wcscpy(buffer, tempPath.c_str());
    return static_cast<DWORD>(tempPath.size());
}

UINT FakePlatform::GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefix, UINT unique, LPWSTR tempFileName)
{
    Record(L"GetTempFileNameW", std::wstring(pathName) + L" " + prefix + L" " + std::to_wstring(unique));
    if (Fails("GetTempFileNameW")) return 0;
    std::wstring name = std::wstring(pathName) + prefix + L"1A2B.tmp";
    if (name.size() >= MAX_PATH) return 0;
    std::wcscpy(tempFileName, name.c_str());
    // As in Windows, a unique value of 0 leaves an empty file behind under the new name.
    // CreateDirectoryW refuses that name until DeleteFileW has removed the file. With prefix "MHT"
    // and the default tempPath the name equals kFolder.
    files[name] = std::string();
    return 0x1A2B;
}

BOOL FakePlatform::DeleteFileW(LPCWSTR fileName)
{
    Record(L"DeleteFileW", fileName);
    if (Fails("DeleteFileW")) return FALSE;
    return files.erase(fileName) ? TRUE : FALSE;
}

BOOL FakePlatform::CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES security)
{
    Record(L"CreateDirectoryW", pathName);
    if (Fails("CreateDirectoryW") || security != nullptr || files.count(pathName) || folders.count(pathName) ||
        !folders.count(Parent(pathName))) {
        return FALSE;
    }
    folders.insert(pathName);
    // Plants a file in the folder just made, so that a later CREATE_NEW or fail-if-exists copy to
    // the same name is refused.
    if (!preexistingPayload.empty()) files[std::wstring(pathName) + L"\\" + preexistingPayload] = "old";
    return TRUE;
}

HANDLE FakePlatform::CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile)
{
    Record(L"CreateFileW", fileName);
    // Only one combination of arguments is accepted, so a change to sharing, disposition or
    // attributes in the caller shows up as a failed open. Fails stands first so that each attempt
    // is counted.
    if (Fails("CreateFileW") || access != GENERIC_WRITE || shareMode != 0 || security != nullptr ||
        disposition != CREATE_NEW || flagsAndAttributes != FILE_ATTRIBUTE_NORMAL || templateFile != nullptr ||
        files.count(fileName) || !folders.count(Parent(fileName))) {
        return INVALID_HANDLE_VALUE;
    }
    files[fileName] = std::string();
    // The counter is raised before use, so the first handle is 0x104 and the next 0x108. Registry
    // keys draw from the same counter and therefore never share a value with a file.
    HANDLE handle = Open(nextHandle_ += 4);
    fileHandles_[handle] = fileName;
    return handle;
}

BOOL FakePlatform::WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
{
    Record(L"WriteFile");
    // Counts every call, including writes to the standard output and rejected ones, so
    // shortWriteAt may number calls differently from Fail("WriteFile", n).
    ++writes_;
    auto target = fileHandles_.find(file);
    // The caller must set its written count to zero beforehand, or the write is refused.
    if (written == nullptr || *written != 0 || overlapped != nullptr) return FALSE;
    // standardOutput is null by default; without the null test a write to a null handle would
    // count as printed.
    if (file != nullptr && file == standardOutput) {
        if (Fails("WriteFile")) return FALSE;
        printed.append(static_cast<const char*>(buffer), size);
        *written = size;
        return TRUE;
    }
    if (target == fileHandles_.end()) return FALSE;
    if (Fails("WriteFile")) return FALSE;
    // A short write still returns TRUE, so only a comparison of the written count with the size
    // reveals it.
    DWORD count = writes_ == shortWriteAt && size > 0 ? size - 1 : size;
    files[target->second].append(static_cast<const char*>(buffer), count);
    *written = count;
    return TRUE;
}

BOOL FakePlatform::CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists)
{
    Record(L"CopyFileW", std::wstring(existingFileName) + L" -> " + newFileName);
    // The only source that can be copied is the running program itself, compared by content with
    // modulePath.
    if (Fails("CopyFileW") || existingFileName != modulePath || !failIfExists || files.count(newFileName) ||
        !folders.count(Parent(newFileName))) {
        return FALSE;
    }
    files[newFileName] = programBytes;
    return TRUE;
}

UINT FakePlatform::GetWindowsDirectoryW(LPWSTR buffer, UINT size)
{
    Record(L"GetWindowsDirectoryW");
    if (Fails("GetWindowsDirectoryW")) return 0;
    if (windowsDirectory.size() + 1 > size) return static_cast<UINT>(windowsDirectory.size() + 1);
    std::wcscpy(buffer, windowsDirectory.c_str());
    return static_cast<UINT>(windowsDirectory.size());
}

DWORD FakePlatform::GetFileAttributesW(LPCWSTR fileName)
{
    Record(L"GetFileAttributesW", fileName);
    if (files.count(fileName)) return FILE_ATTRIBUTE_ARCHIVE;
    if (folders.count(fileName)) return FILE_ATTRIBUTE_DIRECTORY;
    return INVALID_FILE_ATTRIBUTES;
}

BOOL FakePlatform::CreateProcessW(LPCWSTR applicationName, LPWSTR commandLineText,
                                  LPSECURITY_ATTRIBUTES processSecurity, LPSECURITY_ATTRIBUTES threadSecurity,
                                  BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                                  LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                                  LPPROCESS_INFORMATION processInformation)
{
    Record(L"CreateProcessW", applicationName ? applicationName : L"<null>");
    ProcessStart start{};
    start.applicationName = applicationName ? applicationName : L"<null>";
    start.commandLine = commandLineText ? commandLineText : L"<null>";
    start.processSecurityNull = processSecurity == nullptr;
    start.threadSecurityNull = threadSecurity == nullptr;
    start.inheritHandles = inheritHandles;
    start.creationFlags = creationFlags;
    start.environmentNull = environment == nullptr;
    start.currentDirectory = currentDirectory ? currentDirectory : L"<null>";
    if (startupInfo != nullptr) start.startupInfo = *startupInfo;
    std::wstring folder = start.currentDirectory + L"\\";
    // Keeps the names and contents as they are at this moment, since the run may delete them
    // before a test looks. It happens before the failure check, so a failed start is captured too.
    for (const auto& file : files) {
        if (file.first.compare(0, folder.size(), folder) == 0) start.folderAtStart.insert(file);
    }
    starts.push_back(start);
    if (Fails("CreateProcessW") || applicationName == nullptr || !files.count(applicationName)) return FALSE;
    // These values must match FakeScriptProcess and FakeScriptThread, by which GetExitCodeProcess
    // and CloseHandle recognise them.
    processInformation->hProcess = Open(0x2000);
    processInformation->hThread = Open(0x2004);
    processInformation->dwProcessId = 77;
    processInformation->dwThreadId = 78;
    return TRUE;
}

BOOL FakePlatform::RemoveDirectoryW(LPCWSTR pathName)
{
    Record(L"RemoveDirectoryW", pathName);
    // The added backslash keeps a sibling such as "C:\Temp\ab" from counting as content of
    // "C:\Temp\a".
    std::wstring inside = std::wstring(pathName) + L"\\";
    for (const auto& file : files) {
        if (file.first.compare(0, inside.size(), inside) == 0) return FALSE;
    }
    return folders.erase(pathName) ? TRUE : FALSE;
}

LONG FakePlatform::RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY key)
{
    std::wstring rootName = root == HKEY_LOCAL_MACHINE ? L"HKLM" : root == HKEY_CURRENT_USER ? L"HKCU" : L"?";
    std::wstring name = rootName + L"\\" + subKey;
    Record(L"RegOpenKeyExW", name);
    registryAccess.push_back(access);
    if (Fails("RegOpenKeyExW")) return ERROR_ACCESS_DENIED;
    const std::wstring software = L"HKLM\\SOFTWARE\\";
    // Imitates the redirection of a 32-bit program: without KEY_WOW64_64KEY, "HKLM\SOFTWARE\x" is
    // looked up as "HKLM\SOFTWARE\WOW6432Node\x". The trace already holds the name as asked for,
    // while keyHandles_ gets the redirected one.
    if (!(access & KEY_WOW64_64KEY) && name.compare(0, software.size(), software) == 0) {
        name = software + L"WOW6432Node\\" + name.substr(software.size());
    }
    if (options != 0 || (access & KEY_SET_VALUE) || registry.count(name) == 0) return ERROR_FILE_NOT_FOUND;
    *key = reinterpret_cast<HKEY>(Open(nextHandle_ += 4));
    keyHandles_[reinterpret_cast<HANDLE>(*key)] = name;
    return ERROR_SUCCESS;
}

LONG FakePlatform::RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                    LPDWORD size)
{
    Record(L"RegQueryValueExW", valueName);
    auto open = keyHandles_.find(reinterpret_cast<HANDLE>(key));
    if (open == keyHandles_.end() || reserved != nullptr || size == nullptr) return ERROR_INVALID_HANDLE;
    if (Fails("RegQueryValueExW")) return ERROR_ACCESS_DENIED;
    const RegistryKeyValues& values = registry[open->second];
    auto value = values.find(valueName);
    if (value == values.end()) return ERROR_FILE_NOT_FOUND;
    if (type != nullptr) *type = value->second.type;
    DWORD needed = static_cast<DWORD>(value->second.bytes.size());
    // With null data the call only reports the size. A DWORD value read into 2 bytes gives
    // ERROR_MORE_DATA and a size of 4, with nothing copied.
    if (data != nullptr && needed > *size) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (data != nullptr) std::memcpy(data, value->second.bytes.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

LONG FakePlatform::RegCloseKey(HKEY key)
{
    HANDLE handle = reinterpret_cast<HANDLE>(key);
    auto open = keyHandles_.find(handle);
    Record(L"RegCloseKey", open != keyHandles_.end() ? open->second : L"?");
    if (openHandles.erase(handle) == 0) {
        badCloses.push_back(handle);
        return ERROR_INVALID_HANDLE;
    }
    keyHandles_.erase(handle);
    return ERROR_SUCCESS;
}

// The handle is not entered in openHandles, so a caller that closes it ends up in badCloses.
HANDLE FakePlatform::GetStdHandle(DWORD which)
{
    Record(L"GetStdHandle");
    return which == STD_OUTPUT_HANDLE ? standardOutput : nullptr;
}
