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
    {SetupStatus::MachinePolicyForbidsScripts,
     L"Group Policy on this computer does not allow the installer's PowerShell script to run: the policy "
     L"\"Turn on Script Execution\" of Windows PowerShell turns scripts off or allows only signed scripts. "
     L"No changes were made.\n\n"
     L"An administrator can set this policy (Computer Configuration > Administrative Templates > Windows Components > "
     L"Windows PowerShell) to \"Allow local scripts and remote signed scripts\" or to Not Configured, and then run "
     L"the setup program again."},
    {SetupStatus::UserPolicyForbidsScripts,
     L"Group Policy for your user account does not allow the installer's PowerShell script to run: the policy "
     L"\"Turn on Script Execution\" of Windows PowerShell turns scripts off or allows only signed scripts. "
     L"No changes were made.\n\n"
     L"An administrator can set this policy (User Configuration > Administrative Templates > Windows Components > "
     L"Windows PowerShell) to \"Allow local scripts and remote signed scripts\" or to Not Configured, and then run "
     L"the setup program again."},
};

// Where Group Policy's "Turn on Script Execution" keeps Windows PowerShell's
// execution policy, below HKLM for the computer and HKCU for the user.
const wchar_t kPolicyKey[] = L"SOFTWARE\\Policies\\Microsoft\\Windows\\PowerShell";

// The execution policies, in Windows PowerShell's words, under which it runs the
// unsigned script that the setup program writes. Every other word keeps it from
// running: AllSigned, Restricted, and words it does not know, which it reads as
// its default, Restricted.
const wchar_t* const kAllowingPolicies[] = {L"Bypass", L"Unrestricted", L"RemoteSigned"};

enum class ScriptPolicy { NotConfigured, Allows, Forbids };

constexpr size_t kPrintedLineBytes = 1024;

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

// Prints a fixed text, lines ended by CR LF, on the standard output that the
// program was given, if any. A text that does not fit is not printed cut.
void PrintText(SetupPlatform& platform, const wchar_t* text)
{
    char line[kPrintedLineBytes];
    size_t length = 0;
    for (const wchar_t* next = text; *next != L'\0'; ++next) {
        if (length + 4 > sizeof line) {
            return;
        }
        if (*next == L'\n') {
            line[length++] = '\r';
        }
        line[length++] = *next < 0x80 ? static_cast<char>(*next) : '?';
    }
    line[length++] = '\r';
    line[length++] = '\n';
    HANDLE output = platform.GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    platform.WriteFile(output, line, static_cast<DWORD>(length), &written, nullptr);
}

// A refusal by the script policy: its box, or in a quiet run its printed text.
void ReportPolicyRefusal(SetupPlatform& platform, const Switches& switches, SetupStatus status)
{
    if (switches.quiet) {
        PrintText(platform, StatusText(status));
    } else {
        ReportFailure(platform, switches, status);
    }
}

// The ExecutionPolicy word of a scope whose scripts are turned on. Absent or
// empty: the scope is not configured, as Windows PowerShell reads it; a value
// that is not text, or longer than any policy word, is no word it allows.
ScriptPolicy ReadPolicyWord(SetupPlatform& platform, HKEY key)
{
    wchar_t word[kPolicyWordChars];
    DWORD type = 0;
    DWORD size = sizeof word - sizeof word[0];  // room for a terminator
    LONG result = platform.RegQueryValueExW(key, L"ExecutionPolicy", nullptr, &type, reinterpret_cast<LPBYTE>(word),
                                            &size);
    if (result == ERROR_MORE_DATA || (result == ERROR_SUCCESS && type != REG_SZ)) {
        return ScriptPolicy::Forbids;
    }
    if (result != ERROR_SUCCESS) {
        return ScriptPolicy::NotConfigured;
    }
    size_t chars = size / sizeof word[0];
    while (chars > 0 && word[chars - 1] == L'\0') {
        --chars;
    }
    word[chars] = L'\0';
    if (chars == 0) {
        return ScriptPolicy::NotConfigured;
    }
    for (const wchar_t* allowing : kAllowingPolicies) {
        if (_wcsicmp(word, allowing) == 0) {
            return ScriptPolicy::Allows;
        }
    }
    return ScriptPolicy::Forbids;
}

// EnableScripts as Windows PowerShell compares it, by its text: 0 or 1 from a
// number or a string value; -1 for anything else.
int ReadEnableScripts(SetupPlatform& platform, HKEY key)
{
    union {
        DWORD number;
        ULONGLONG wide;
        wchar_t text[kPolicyWordChars];
    } value;
    std::memset(&value, 0, sizeof value);
    DWORD type = 0;
    DWORD size = sizeof value - sizeof value.text[0];  // room for a terminator
    if (platform.RegQueryValueExW(key, L"EnableScripts", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) !=
        ERROR_SUCCESS) {
        return -1;
    }
    ULONGLONG number = 2;
    if (type == REG_DWORD && size == sizeof value.number) {
        number = value.number;
    } else if (type == REG_QWORD && size == sizeof value.wide) {
        number = value.wide;
    } else if (type == REG_SZ && std::wcscmp(value.text, L"0") == 0) {
        number = 0;
    } else if (type == REG_SZ && std::wcscmp(value.text, L"1") == 0) {
        number = 1;
    }
    return number <= 1 ? static_cast<int>(number) : -1;
}

// One scope's "Turn on Script Execution" as Windows PowerShell reads it:
// EnableScripts 0 turns scripts off, 1 applies the ExecutionPolicy word, and any
// other value, or no key, leaves the scope not configured. The native PowerShell
// reads the 64-bit registry view, which this 32-bit program must ask for.
ScriptPolicy ReadScriptPolicy(SetupPlatform& platform, HKEY root)
{
    HKEY key = nullptr;
    if (platform.RegOpenKeyExW(root, kPolicyKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
        return ScriptPolicy::NotConfigured;
    }
    ScriptPolicy policy = ScriptPolicy::NotConfigured;
    int enable = ReadEnableScripts(platform, key);
    if (enable == 0) {
        policy = ScriptPolicy::Forbids;
    } else if (enable == 1) {
        policy = ReadPolicyWord(platform, key);
    }
    platform.RegCloseKey(key);
    return policy;
}

// Group Policy outranks the -ExecutionPolicy Bypass of the command line: the
// computer's policy first, the user's where the computer's is not configured.
SetupStatus CheckScriptPolicy(SetupPlatform& platform)
{
    ScriptPolicy machine = ReadScriptPolicy(platform, HKEY_LOCAL_MACHINE);
    if (machine == ScriptPolicy::Forbids) {
        return SetupStatus::MachinePolicyForbidsScripts;
    }
    if (machine == ScriptPolicy::NotConfigured && ReadScriptPolicy(platform, HKEY_CURRENT_USER) == ScriptPolicy::Forbids) {
        return SetupStatus::UserPolicyForbidsScripts;
    }
    return SetupStatus::Completed;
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

// The run with administrator rights: the script policy, confirm, unpack, run the
// script, clean up.
DWORD RunAsAdministrator(SetupPlatform& platform, const Switches& switches, const wchar_t* ownPath,
                         const PayloadSet& payloads)
{
    SetupStatus policy = CheckScriptPolicy(platform);
    if (policy != SetupStatus::Completed) {
        ReportPolicyRefusal(platform, switches, policy);
        return kExitFailure;
    }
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
