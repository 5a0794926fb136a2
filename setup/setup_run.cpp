// One run of the setup program. Every Windows call goes through SetupPlatform.
#include "setup_run.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

// The Windows records the run fills in, as a 32-bit process lays them out.
static_assert(sizeof(void*) == 4, "the setup program is a 32-bit program");
static_assert(sizeof(SHELLEXECUTEINFOW) == 60, "SHELLEXECUTEINFOW layout");
static_assert(offsetof(SHELLEXECUTEINFOW, fMask) == 4, "SHELLEXECUTEINFOW layout");
static_assert(offsetof(SHELLEXECUTEINFOW, hwnd) == 8, "SHELLEXECUTEINFOW layout");
static_assert(offsetof(SHELLEXECUTEINFOW, lpVerb) == 12, "SHELLEXECUTEINFOW layout");
static_assert(offsetof(SHELLEXECUTEINFOW, lpFile) == 16, "SHELLEXECUTEINFOW layout");
static_assert(offsetof(SHELLEXECUTEINFOW, lpParameters) == 20, "SHELLEXECUTEINFOW layout");
static_assert(offsetof(SHELLEXECUTEINFOW, lpDirectory) == 24, "SHELLEXECUTEINFOW layout");
static_assert(offsetof(SHELLEXECUTEINFOW, nShow) == 28, "SHELLEXECUTEINFOW layout");
static_assert(offsetof(SHELLEXECUTEINFOW, hProcess) == 56, "SHELLEXECUTEINFOW layout");
static_assert(sizeof(STARTUPINFOW) == 68, "STARTUPINFOW layout");
static_assert(offsetof(STARTUPINFOW, dwFlags) == 44, "STARTUPINFOW layout");
static_assert(offsetof(STARTUPINFOW, wShowWindow) == 48, "STARTUPINFOW layout");

const wchar_t kCaption[] = SETUP_CAPTION;

const wchar_t kInstallText[] =
    L"Install the CPS communication bridge for Windows ARM?\n\n"
    L"Close CPS before continuing. The installer will back up the previous configuration. "
    L"It does not change radio settings or the USB driver.\n\n" SETUP_CREDIT_BLOCK;

const wchar_t kUninstallText[] =
    L"Restore the CPS configuration from before installation?\n\n" SETUP_CREDIT_BLOCK;

struct StatusTextRow {
    SetupStatus status;
    const wchar_t* text;
};

const StatusTextRow kStatusTexts[] = {
    {SetupStatus::ElevationFailed, L"Administrator permission was not granted. No changes were made."},
    {SetupStatus::NoTempFolder, L"Unable to create a temporary folder."},
    {SetupStatus::FolderNotCreated, L"Unable to prepare the installation."},
    {SetupStatus::PayloadNotWritten, L"Unable to extract the installation files."},
    {SetupStatus::SelfCopyFailed, L"Unable to save the uninstaller."},
};

const wchar_t kSelfCopyName[] = L"setup.exe";
const wchar_t kScriptName[] = L"install.ps1";

// Shows a status's error box, unless the run is quiet or the status has no text.
void ReportFailure(SetupPlatform& platform, const Switches& switches, SetupStatus status)
{
    const wchar_t* text = StatusText(status);
    if (text != nullptr && !switches.quiet) {
        platform.MessageBoxW(nullptr, text, kCaption, kErrorFlags);
    }
}

// The program's own full path; empty when it cannot be read whole, so that the
// steps that use it fail in their own way instead of using a cut path.
void TakeOwnPath(SetupPlatform& platform, wchar_t (&path)[kPathChars])
{
    DWORD length = platform.GetModuleFileNameW(nullptr, path, kPathChars);
    if (length == 0 || length >= kPathChars) {
        path[0] = L'\0';
    }
}

// Waits without a time limit and reads the exit code; 1 unless the process is
// known to have ended and its code could be read.
DWORD WaitForExitCode(SetupPlatform& platform, HANDLE process)
{
    DWORD exitCode = kExitFailure;
    if (platform.WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0) {
        DWORD readCode = 0;
        if (platform.GetExitCodeProcess(process, &readCode)) {
            exitCode = readCode;
        }
    }
    return exitCode;
}

// Starts this program again through the elevation prompt and passes on its code.
DWORD RelaunchElevated(SetupPlatform& platform, const Switches& switches, const wchar_t* ownPath)
{
    const wchar_t* modeSwitch = switches.uninstall ? L"/uninstall" : switches.check ? L"/check" : L"";
    wchar_t parameters[kRelaunchParameterChars];
    SHELLEXECUTEINFOW info;
    std::memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"runas";
    info.lpFile = ownPath;
    info.lpParameters = parameters;
    info.nShow = SW_SHOWNORMAL;
    if (!FormatBounded(parameters, kRelaunchParameterChars, L"/elevated %ls %ls", modeSwitch, L"") ||
        !platform.ShellExecuteExW(&info)) {
        ReportFailure(platform, switches, SetupStatus::ElevationFailed);
        return kExitFailure;
    }
    DWORD exitCode = kExitFailure;
    if (info.hProcess != nullptr) {
        exitCode = WaitForExitCode(platform, info.hProcess);
        platform.CloseHandle(info.hProcess);
    }
    return exitCode;
}

bool Confirm(SetupPlatform& platform, const Switches& switches)
{
    const wchar_t* text = switches.uninstall ? kUninstallText : kInstallText;
    return platform.MessageBoxW(nullptr, text, kCaption, kConfirmFlags) == IDYES;
}

// A fresh folder under the name of a unique temporary file.
SetupStatus MakeTempFolder(SetupPlatform& platform, wchar_t (&folder)[kPathChars])
{
    wchar_t tempPath[kPathChars];
    DWORD length = platform.GetTempPathW(kPathChars, tempPath);
    if (length == 0 || length >= kPathChars || platform.GetTempFileNameW(tempPath, L"MHT", 0, folder) == 0) {
        return SetupStatus::NoTempFolder;
    }
    platform.DeleteFileW(folder);
    if (!platform.CreateDirectoryW(folder, nullptr)) {
        return SetupStatus::FolderNotCreated;
    }
    return SetupStatus::Completed;
}

bool WritePayload(SetupPlatform& platform, const wchar_t* folder, const PayloadEntry& entry)
{
    wchar_t path[kPathChars];
    if (!FormatBounded(path, kPathChars, L"%ls\\%ls", folder, entry.fileName)) {
        return false;
    }
    HANDLE file = platform.CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    BOOL wrote = platform.WriteFile(file, entry.contents, entry.size, &written, nullptr);
    platform.CloseHandle(file);
    return wrote && written == entry.size;
}

SetupStatus WritePayloads(SetupPlatform& platform, const wchar_t* folder, const PayloadSet& payloads)
{
    for (const PayloadEntry& entry : payloads.entries) {
        if (!WritePayload(platform, folder, entry)) {
            return SetupStatus::PayloadNotWritten;
        }
    }
    return SetupStatus::Completed;
}

SetupStatus SaveSelfCopy(SetupPlatform& platform, const wchar_t* folder, const wchar_t* ownPath)
{
    wchar_t path[kPathChars];
    if (!FormatBounded(path, kPathChars, L"%ls\\%ls", folder, kSelfCopyName) ||
        !platform.CopyFileW(ownPath, path, TRUE)) {
        return SetupStatus::SelfCopyFailed;
    }
    return SetupStatus::Completed;
}

// The native PowerShell through Sysnative when that path exists, else the one
// under System32. False when no candidate path fits.
bool ChoosePowerShell(SetupPlatform& platform, wchar_t (&path)[kPathChars])
{
    wchar_t windows[kPathChars];
    UINT length = platform.GetWindowsDirectoryW(windows, kPathChars);
    if (length == 0 || length >= kPathChars) {
        return false;
    }
    if (FormatBounded(path, kPathChars, L"%ls\\Sysnative\\WindowsPowerShell\\v1.0\\powershell.exe", windows) &&
        platform.GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES) {
        return true;
    }
    return FormatBounded(path, kPathChars, L"%ls\\System32\\WindowsPowerShell\\v1.0\\powershell.exe", windows);
}

bool ComposeCommandLine(wchar_t (&commandLine)[kCommandLineChars], const wchar_t* powerShell, const wchar_t* folder,
                        const Switches& switches)
{
    wchar_t script[kPathChars];
    return FormatBounded(script, kPathChars, L"%ls\\%ls", folder, kScriptName) &&
           FormatBounded(commandLine, kCommandLineChars,
                         L"\"%ls\" -NoProfile -ExecutionPolicy Bypass -WindowStyle Hidden -File \"%ls\" -Mode %ls %ls",
                         powerShell, script, ModeWord(switches), switches.quiet ? L"-Quiet" : L"");
}

// Runs the installer script hidden, waits for it and returns its exit code; 1 when
// it does not start.
DWORD RunInstallerScript(SetupPlatform& platform, const wchar_t* folder, const Switches& switches)
{
    wchar_t powerShell[kPathChars];
    wchar_t commandLine[kCommandLineChars];
    if (!ChoosePowerShell(platform, powerShell) || !ComposeCommandLine(commandLine, powerShell, folder, switches)) {
        return kExitFailure;
    }
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process;
    std::memset(&process, 0, sizeof process);
    if (!platform.CreateProcessW(powerShell, commandLine, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, folder,
                                 &startup, &process)) {
        return kExitFailure;
    }
    DWORD exitCode = WaitForExitCode(platform, process.hProcess);
    platform.CloseHandle(process.hThread);
    platform.CloseHandle(process.hProcess);
    return exitCode;
}

// Deletes the four files in their order and then the folder; results not examined.
void CleanUp(SetupPlatform& platform, const wchar_t* folder, const PayloadSet& payloads)
{
    wchar_t path[kPathChars];
    for (const PayloadEntry& entry : payloads.entries) {
        if (FormatBounded(path, kPathChars, L"%ls\\%ls", folder, entry.fileName)) {
            platform.DeleteFileW(path);
        }
    }
    if (FormatBounded(path, kPathChars, L"%ls\\%ls", folder, kSelfCopyName)) {
        platform.DeleteFileW(path);
    }
    platform.RemoveDirectoryW(folder);
}

// The run with administrator rights: confirm, unpack, run the script, clean up.
DWORD RunAsAdministrator(SetupPlatform& platform, const Switches& switches, const wchar_t* ownPath,
                         const PayloadSet& payloads)
{
    if (!switches.quiet && !switches.check && !Confirm(platform, switches)) {
        return kExitDeclined;
    }
    wchar_t folder[kPathChars];
    SetupStatus status = MakeTempFolder(platform, folder);
    if (status == SetupStatus::Completed) {
        status = WritePayloads(platform, folder, payloads);
    }
    if (status == SetupStatus::Completed) {
        status = SaveSelfCopy(platform, folder, ownPath);
    }
    if (status != SetupStatus::Completed) {
        ReportFailure(platform, switches, status);
        return kExitFailure;
    }
    DWORD exitCode = RunInstallerScript(platform, folder, switches);
    CleanUp(platform, folder, payloads);
    return exitCode;
}

}  // namespace

Switches FindSwitches(const wchar_t* commandLine)
{
    Switches switches{};
    if (commandLine != nullptr) {
        switches.quiet = std::wcsstr(commandLine, L"/quiet") != nullptr;
        switches.uninstall = std::wcsstr(commandLine, L"/uninstall") != nullptr;
        switches.check = std::wcsstr(commandLine, L"/check") != nullptr;
        switches.elevated = std::wcsstr(commandLine, L"/elevated") != nullptr;
    }
    return switches;
}

const wchar_t* ModeWord(const Switches& switches)
{
    return switches.uninstall ? L"Uninstall" : switches.check ? L"Check" : L"Install";
}

const wchar_t* StatusText(SetupStatus status)
{
    for (const StatusTextRow& row : kStatusTexts) {
        if (row.status == status) {
            return row.text;
        }
    }
    return nullptr;
}

bool FormatBounded(wchar_t* buffer, size_t capacity, const wchar_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int length = _vsnwprintf(buffer, capacity, format, arguments);
    va_end(arguments);
    if (length < 0 || static_cast<size_t>(length) >= capacity) {
        if (capacity > 0) {
            buffer[0] = L'\0';
        }
        return false;
    }
    buffer[length] = L'\0';
    return true;
}

DWORD RunSetup(SetupPlatform& platform, const PayloadSet& payloads)
{
    platform.SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    const Switches switches = FindSwitches(platform.GetCommandLineW());
    wchar_t ownPath[kPathChars];
    TakeOwnPath(platform, ownPath);
    if (platform.IsUserAnAdmin()) {
        return RunAsAdministrator(platform, switches, ownPath, payloads);
    }
    if (switches.quiet) {
        return kExitAccessDenied;
    }
    if (switches.elevated) {
        // Started by the elevation prompt yet still without rights: end the chain here.
        ReportFailure(platform, switches, SetupStatus::ElevationFailed);
        return kExitFailure;
    }
    return RelaunchElevated(platform, switches, ownPath);
}
