// The setup program's run logic against the fake Windows: switches, the path
// without administrator rights, confirmation, unpacking, the script run, clean-up,
// every failure with its text and what it leaves behind.
#include "fake_platform.h"
#include "setup_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

const unsigned char kScript[] = {0xEF, 0xBB, 0xBF, '#', ' ', 's', 'c', 'r', 'i', 'p', 't', '\n'};
// The zero bytes inside the array and the CR LF at its end would show up a copy that stops at a
// terminator or translates line ends, since the full run compares the unpacked file byte for byte.
const unsigned char kBridge[] = {'M', 'Z', 0x00, 0x01, 0xFF, 0x00, '\r', '\n'};
const unsigned char kPage[] = {'<', 'p', '>', '\n'};
// The order matters to the tests below: files are created and written in this order, so a failure
// set for call 2 of CreateFileW or WriteFile hits HARLUNE.dll and one for call 3 hits
// Documentation.html. The sizes are those of the arrays, which have no terminator.
const PayloadSet kTestPayloads = {{
    {L"install.ps1", kScript, sizeof kScript},
    {L"HARLUNE.dll", kBridge, sizeof kBridge},
    {L"Documentation.html", kPage, sizeof kPage},
}};

const std::wstring kFolder = FakePlatform::kFolder;
// Joined by the preprocessor's literal concatenation, so both macros have to be wide string
// literals.
const std::wstring kCaption = SETUP_PRODUCT_TITLE L" " SETUP_PRODUCT_VERSION;
const std::wstring kCredit = std::wstring(L"Made by ") + SETUP_MAKER_NAME + L"\n" + SETUP_AUTHOR_CREDIT + L"\n" +
                             SETUP_CONTACT_EMAIL + L"\n" + SETUP_WEBSITE;
// The expected texts are spelled out here instead of being taken from the code under test, so a
// change of wording there has to be repeated here. Strings in this file that build on others, such
// as kCredit here, must stay below them, because namespace-scope objects are initialised from top
// to bottom.
const std::wstring kInstallText =
    L"Install the CPS communication bridge for Windows ARM?\n\nClose CPS before continuing. The installer will back up "
    L"the previous configuration. It does not change radio settings or the USB driver.\n\n" + kCredit;
const std::wstring kUninstallText = L"Restore the CPS configuration from before installation?\n\n" + kCredit;
const std::wstring kElevationFailed = L"Administrator permission was not granted. No changes were made.";
// Has no hive in front, because the trace of the full run and the registry paths below each add
// HKLM or HKCU themselves.
const std::wstring kPolicyKey = L"SOFTWARE\\Policies\\Microsoft\\Windows\\PowerShell";
const std::wstring kMachinePolicy = L"HKLM\\" + kPolicyKey;
const std::wstring kUserPolicy = L"HKCU\\" + kPolicyKey;
const std::wstring kMachinePolicy32 = L"HKLM\\SOFTWARE\\WOW6432Node\\Policies\\Microsoft\\Windows\\PowerShell";
// The same scope is needed in two wordings: the phrase within the first sentence, and the name of
// the branch in the policy editor, as in "on this computer" with "Computer".
std::wstring PolicyText(const wchar_t* scope, const wchar_t* configuration)
{
    return std::wstring(L"Group Policy ") + scope +
           L" does not allow the installer's PowerShell script to run: the policy \"Turn on Script Execution\" of "
           L"Windows PowerShell turns scripts off or allows only signed scripts. No changes were made.\n\n"
           L"An administrator can set this policy (" + configuration +
           L" Configuration > Administrative Templates > Windows Components > Windows PowerShell) to \"Allow local "
           L"scripts and remote signed scripts\" or to Not Configured, and then run the setup program again.";
}
const std::wstring kMachinePolicyText = PolicyText(L"on this computer", L"Computer");
const std::wstring kUserPolicyText = PolicyText(L"for your user account", L"User");

// Takes the size explicitly, so zero bytes stay in the string instead of ending it.
std::string Bytes(const unsigned char* data, size_t size) { return std::string(reinterpret_cast<const char*>(data), size); }

std::wstring InFolder(const wchar_t* name) { return kFolder + L"\\" + name; }


// With an empty quiet argument the blank after the mode remains, so the line ends in "-Mode Check
// " and not in "-Mode Check". The comparisons are exact and depend on that blank.
std::wstring CommandLineFor(const std::wstring& powerShell, const wchar_t* mode, const wchar_t* quiet)
{
    return L"\"" + powerShell + L"\" -NoProfile -ExecutionPolicy Bypass -WindowStyle Hidden -File \"" +
           InFolder(L"install.ps1") + L"\" -Mode " + mode + L" " + quiet;
}

// Holds the fake Windows that one run reads from and records into. Tests that go through a table
// put a fresh fake in place for each row, then call SetUp again, then arrange the row, then call
// Run; another order would lose the arrangement or carry calls and boxes over from the row before.
class SetupRun : public ::testing::Test {
protected:
    FakePlatform fake;

    // Places PowerShell at the System32 path alone, so the Sysnative path is missing unless a test
    // adds it. GoogleTest calls this once per test, which is why loops that replace the fake have
    // to call it themselves; without the file a run ends with 1 before any script starts.
    void SetUp() override { fake.files[fake.System32PowerShell()] = "powershell"; }

    // Starts the setup logic as Windows would, with the quoted program path in front of the
    // arguments. The arguments are appended as they are, so they need their own leading blank. The
    // handle checks sit here so that failing runs are held to them as well as successful ones.
    DWORD Run(const std::wstring& arguments)
    {
        fake.commandLine = L"\"" + fake.modulePath + L"\"" + arguments;
        DWORD code = RunSetup(fake, kTestPayloads);
        EXPECT_TRUE(fake.openHandles.empty()) << "a handle was left open";
        EXPECT_TRUE(fake.badCloses.empty()) << "a handle was closed that was not open";
        return code;
    }

    // Compares only the start of each trace line, so "CreateProcessW" finds the call whatever path
    // follows it, while a longer text such as "RemoveDirectoryW " plus a folder also pins the
    // argument. A trace line shorter than the text does not match.
    bool Called(const std::wstring& call) const
    {
        for (const std::wstring& line : fake.trace) {
            if (line.compare(0, call.size(), call) == 0) return true;
        }
        return false;
    }
};

// ---- Switches and confirmation, with administrator rights ------------------

struct AdminCase {
    const char* name;
    const wchar_t* arguments;
    // Points to the expected text, which lets a missing box be told from a box with empty text.
    const std::wstring* confirmation;  // nullptr: no box
    const wchar_t* mode;
    // The last part of the expected command line: "-Quiet", or an empty string that leaves the
    // blank before it.
    const wchar_t* quiet;
};

// Switches are found as case-sensitive pieces of text anywhere in the arguments: "/quietly" counts
// as /quiet, "/QUIET" as nothing. Confirmation and mode are decided apart. With " /check
// /uninstall" the check switch suppresses the box although the mode becomes Uninstall.
const AdminCase kAdminCases[] = {
    {"no switch", L"", &kInstallText, L"Install", L""},
    {"uninstall", L" /uninstall", &kUninstallText, L"Uninstall", L""},
    {"check", L" /check", nullptr, L"Check", L""},
    {"uninstall wins over check", L" /check /uninstall", nullptr, L"Uninstall", L""},
    {"quiet", L" /quiet", nullptr, L"Install", L"-Quiet"},
    {"quiet uninstall", L" /uninstall /quiet", nullptr, L"Uninstall", L"-Quiet"},
    {"quiet check", L" /quiet /check", nullptr, L"Check", L"-Quiet"},
    {"other letter cases count as absent", L" /QUIET /Uninstall /CHECK", &kInstallText, L"Install", L""},
    {"quiet as the start of a longer word", L" /quietly", nullptr, L"Install", L"-Quiet"},
    {"switches inside other text", L" x/uninstallx/checkx", nullptr, L"Uninstall", L""},
    {"repeated switch", L" /uninstall /uninstall", &kUninstallText, L"Uninstall", L""},
    {"elevated instance confirms itself", L" /elevated /uninstall ", &kUninstallText, L"Uninstall", L""},
    {"elevated instance with check", L" /elevated /check ", nullptr, L"Check", L""},
    {"elevated instance without mode", L" /elevated  ", &kInstallText, L"Install", L""},
};

TEST_F(SetupRun, SwitchesChooseConfirmationModeAndQuiet)
{
    for (const AdminCase& row : kAdminCases) {
        SCOPED_TRACE(row.name);
        FakePlatform fresh;
        // Assigning a new fake drops the trace, boxes and process starts of the previous row, so
        // the counts below refer to one run.
        fake = fresh;
        SetUp();
        // A code of 2 can only come from the script here: a declined confirmation ends with 0 and
        // a failure with 1.
        fake.scriptExitCode = 2;
        EXPECT_EQ(Run(row.arguments), 2u);
        if (row.confirmation == nullptr) {
            EXPECT_TRUE(fake.boxes.empty());
        } else {
            // ASSERT instead of EXPECT, because the lines below index the first box and must not
            // be reached when there is none.
            ASSERT_EQ(fake.boxes.size(), 1u);
            EXPECT_EQ(fake.boxes[0].owner, nullptr);
            EXPECT_EQ(fake.boxes[0].text, *row.confirmation);
            EXPECT_EQ(fake.boxes[0].caption, kCaption);
            EXPECT_EQ(fake.boxes[0].type, 0x124u);
        }
        ASSERT_EQ(fake.starts.size(), 1u);
        EXPECT_EQ(fake.starts[0].commandLine, CommandLineFor(fake.System32PowerShell(), row.mode, row.quiet));
        EXPECT_TRUE(fake.executes.empty());
    }
}

TEST_F(SetupRun, AnyAnswerButYesEndsWithZeroAndWritesNothing)
{
    // Zero is what MessageBoxW returns when the box could not be shown, so a failed box has to
    // count as a refusal too.
    for (int answer : {IDNO, IDCANCEL, 0}) {
        SCOPED_TRACE(answer);
        FakePlatform fresh;
        fake = fresh;
        SetUp();
        fake.answer = answer;
        EXPECT_EQ(Run(L""), 0u);
        EXPECT_EQ(fake.boxes.size(), 1u);
        EXPECT_FALSE(Called(L"GetTempPathW"));
        // GetTempFileNameW creates an empty file when it is called with 0 as its number, so even
        // this call would leave something behind after a refusal.
        EXPECT_FALSE(Called(L"GetTempFileNameW"));
        EXPECT_FALSE(Called(L"CreateDirectoryW"));
        EXPECT_FALSE(Called(L"CreateProcessW"));
        EXPECT_TRUE(fake.TempEntries().empty());
    }
}

// ---- Without administrator rights -------------------------------------------

TEST_F(SetupRun, QuietWithoutRightsEndsWithFiveAndDoesNothing)
{
    // The last two rows fix the precedence: /quiet ends with 5 even for a check, and even for an
    // instance marked /elevated, which without /quiet would show the error box and end with 1.
    for (const wchar_t* arguments : {L" /quiet", L" /uninstall /quiet", L" /check /quiet", L" /elevated /quiet"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(arguments)));
        FakePlatform fresh;
        fake = fresh;
        SetUp();
        fake.admin = FALSE;
        EXPECT_EQ(Run(arguments), 5u);
        EXPECT_TRUE(fake.boxes.empty());
        EXPECT_TRUE(fake.executes.empty());
        EXPECT_FALSE(Called(L"GetTempPathW"));
        EXPECT_TRUE(fake.TempEntries().empty());
    }
}

struct RelaunchCase {
    const wchar_t* arguments;
    // Compared exactly, blanks included.
    const wchar_t* parameters;
};

// The parameters are "/elevated ", then the chosen mode switch, then a blank, so an install with
// no switch yields two blanks in a row. When both switches are given only /uninstall is handed on,
// and "/Quiet" counts as absent because of its capital letter.
const RelaunchCase kRelaunchCases[] = {
    {L"", L"/elevated  "},
    {L" /uninstall", L"/elevated /uninstall "},
    {L" /check", L"/elevated /check "},
    {L" /check /uninstall", L"/elevated /uninstall "},
    {L" /Quiet", L"/elevated  "},
};

TEST_F(SetupRun, RelaunchAsksForElevationAndPassesTheElevatedCodeOn)
{
    for (const RelaunchCase& row : kRelaunchCases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.arguments)));
        FakePlatform fresh;
        fake = fresh;
        SetUp();
        fake.admin = FALSE;
        // Differs from the codes 0, 1 and 5 that setup ends with by itself, so getting it back
        // proves that it was read from the elevated process.
        fake.elevatedExitCode = 1234;
        EXPECT_EQ(Run(row.arguments), 1234u);
        ASSERT_EQ(fake.executes.size(), 1u);
        const FakePlatform::Execute& execute = fake.executes[0];
        EXPECT_EQ(execute.parameters, row.parameters);
        EXPECT_EQ(execute.verb, L"runas");
        EXPECT_EQ(execute.file, fake.modulePath);

        // Every field but the named ones is zero.
        SHELLEXECUTEINFOW expected;
        // Clears padding as well as fields, which the byte comparison below needs.
        std::memset(&expected, 0, sizeof expected);
        expected.cbSize = 60;
        expected.fMask = SEE_MASK_NOCLOSEPROCESS;
        // The three pointers are taken over from the recorded structure because their addresses
        // cannot be predicted; the strings behind them were compared above. Everything else,
        // including the process handle, must have been zero when the call was made.
        expected.lpVerb = execute.info.lpVerb;
        expected.lpFile = execute.info.lpFile;
        expected.lpParameters = execute.info.lpParameters;
        expected.nShow = SW_SHOWNORMAL;
        EXPECT_EQ(std::memcmp(&expected, &execute.info, sizeof expected), 0);

        // Exactly one wait, without a time limit: the first instance has to outlive the elevated
        // one to pass its code on.
        EXPECT_EQ(fake.waitTimeouts, std::vector<DWORD>{INFINITE});
        EXPECT_TRUE(fake.boxes.empty());
        EXPECT_FALSE(Called(L"GetTempPathW"));
        EXPECT_FALSE(Called(L"CreateProcessW"));
    }
}

TEST_F(SetupRun, RelaunchFailuresEndWithOne)
{
    struct Case {
        const char* name;
        void (*arrange)(FakePlatform&);
        // True only where the elevated instance did not start. In the other rows it was started,
        // and the first instance ends with 1 without a message.
        bool box;
    };
    const Case cases[] = {
        {"prompt refused", [](FakePlatform& f) { f.Fail("ShellExecuteExW"); }, true},
        {"exit code unreadable", [](FakePlatform& f) { f.Fail("GetExitCodeProcess"); }, false},
        {"wait failed", [](FakePlatform& f) { f.waitResult = WAIT_FAILED; }, false},
        {"no process handle", [](FakePlatform& f) { f.elevatedProcessHandle = false; }, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        FakePlatform fresh;
        fake = fresh;
        SetUp();
        fake.admin = FALSE;
        // With 0 from the elevated process, the expected 1 can only come from the failure itself
        // and not from a code passed on.
        fake.elevatedExitCode = 0;
        row.arrange(fake);
        EXPECT_EQ(Run(L" /uninstall"), 1u);
        if (row.box) {
            ASSERT_EQ(fake.boxes.size(), 1u);
            EXPECT_EQ(fake.boxes[0].text, kElevationFailed);
            EXPECT_EQ(fake.boxes[0].caption, kCaption);
            EXPECT_EQ(fake.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
            EXPECT_EQ(fake.boxes[0].owner, nullptr);
        } else {
            EXPECT_TRUE(fake.boxes.empty());
        }
        EXPECT_TRUE(fake.TempEntries().empty());
    }
}

// The /elevated mark stops a chain of relaunches: if the rights are still missing after one
// prompt, the instance shows the refusal and ends instead of prompting again.
TEST_F(SetupRun, ElevatedInstanceWithoutRightsDoesNotRelaunchAgain)
{
    fake.admin = FALSE;
    EXPECT_EQ(Run(L" /elevated /check "), 1u);
    EXPECT_TRUE(fake.executes.empty());
    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_EQ(fake.boxes[0].text, kElevationFailed);
    EXPECT_EQ(fake.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
}

// ---- A whole run -------------------------------------------------------------

TEST_F(SetupRun, FullRunWritesRunsAndCleansUpInOrder)
{
    fake.scriptExitCode = 0;
    EXPECT_EQ(Run(L" /quiet"), 0u);
    const std::wstring system32 = fake.System32PowerShell();
    // The order carries several rules. The policy keys are read before anything is written.
    // GetTempFileNameW leaves a placeholder file whose name the folder takes over, so it is
    // deleted before CreateDirectoryW. Each payload is closed before the script starts. Clean-up
    // follows the wait, because the script process has the folder as its current directory, and
    // RemoveDirectoryW comes last because it needs an empty folder.
    const std::vector<std::wstring> expected = {
        L"SetDefaultDllDirectories 0x800",
        L"GetCommandLineW",
        L"GetModuleFileNameW",
        L"IsUserAnAdmin",
        L"RegOpenKeyExW HKLM\\" + kPolicyKey,
        L"RegOpenKeyExW HKCU\\" + kPolicyKey,
        L"GetTempPathW",
        L"GetTempFileNameW C:\\Temp\\ MHT 0",
        L"DeleteFileW " + kFolder,
        L"CreateDirectoryW " + kFolder,
        L"CreateFileW " + InFolder(L"install.ps1"),
        L"WriteFile",
        L"CloseHandle " + InFolder(L"install.ps1"),
        L"CreateFileW " + InFolder(L"HARLUNE.dll"),
        L"WriteFile",
        L"CloseHandle " + InFolder(L"HARLUNE.dll"),
        L"CreateFileW " + InFolder(L"Documentation.html"),
        L"WriteFile",
        L"CloseHandle " + InFolder(L"Documentation.html"),
        L"CopyFileW " + fake.modulePath + L" -> " + InFolder(L"setup.exe"),
        L"GetWindowsDirectoryW",
        L"GetFileAttributesW " + fake.SysnativePowerShell(),
        L"CreateProcessW " + system32,
        L"WaitForSingleObject",
        L"GetExitCodeProcess",
        L"CloseHandle thread",
        L"CloseHandle process",
        L"DeleteFileW " + InFolder(L"install.ps1"),
        L"DeleteFileW " + InFolder(L"HARLUNE.dll"),
        L"DeleteFileW " + InFolder(L"Documentation.html"),
        L"DeleteFileW " + InFolder(L"setup.exe"),
        L"RemoveDirectoryW " + kFolder,
    };
    // Compares the whole trace, so an added, missing or moved call fails here even if the result
    // is the same.
    EXPECT_EQ(fake.trace, expected);
    EXPECT_TRUE(fake.TempEntries().empty());

    ASSERT_EQ(fake.starts.size(), 1u);
    const FakePlatform::ProcessStart& start = fake.starts[0];
    // What the folder held at the moment of CreateProcessW. After the run it is gone, so the
    // contents can only be checked against this snapshot.
    const std::map<std::wstring, std::string> folder = {
        {InFolder(L"install.ps1"), Bytes(kScript, sizeof kScript)},
        {InFolder(L"HARLUNE.dll"), Bytes(kBridge, sizeof kBridge)},
        {InFolder(L"Documentation.html"), Bytes(kPage, sizeof kPage)},
        {InFolder(L"setup.exe"), fake.programBytes},
    };
    EXPECT_EQ(start.folderAtStart, folder);
    EXPECT_EQ(start.applicationName, system32);
    EXPECT_EQ(start.commandLine, CommandLineFor(system32, L"Install", L"-Quiet"));
    EXPECT_TRUE(start.processSecurityNull);
    EXPECT_TRUE(start.threadSecurityNull);
    EXPECT_EQ(start.inheritHandles, FALSE);
    EXPECT_EQ(start.creationFlags, static_cast<DWORD>(CREATE_NO_WINDOW));
    EXPECT_TRUE(start.environmentNull);
    // The script starts inside the unpacked folder, so relative names in it resolve to the
    // payloads.
    EXPECT_EQ(start.currentDirectory, kFolder);
    STARTUPINFOW startup;
    // As with the relaunch, the structure is cleared first so that the comparison covers every
    // byte, and a field set in addition to these three would fail it.
    std::memset(&startup, 0, sizeof startup);
    startup.cb = 68;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    EXPECT_EQ(std::memcmp(&startup, &start.startupInfo, sizeof startup), 0);
    EXPECT_EQ(fake.waitTimeouts, std::vector<DWORD>{INFINITE});
}

TEST_F(SetupRun, ScriptExitCodeIsPassedOnUnchanged)
{
    // The last value has its top bit set, so a code that is clamped or mistaken for a negative
    // error on the way would be noticed.
    for (DWORD code : {0u, 1u, 2u, 0xC000013Au}) {
        SCOPED_TRACE(code);
        FakePlatform fresh;
        fake = fresh;
        SetUp();
        fake.scriptExitCode = code;
        EXPECT_EQ(Run(L" /check"), code);
    }
}

TEST_F(SetupRun, WithoutQuietTheCommandLineEndsInABlank)
{
    EXPECT_EQ(Run(L" /check"), 0u);
    ASSERT_EQ(fake.starts.size(), 1u);
    const std::wstring& line = fake.starts[0].commandLine;
    ASSERT_FALSE(line.empty());
    // "-Mode Check " is 12 characters long: 5 for the switch, a blank, 5 for the mode and the
    // final blank.
    EXPECT_EQ(line.substr(line.size() - 12), L"-Mode Check ");
}

TEST_F(SetupRun, SysnativePowerShellIsPreferredWhenItExists)
{
    // Sysnative is the name under which a 32-bit process on 64-bit Windows reaches the native
    // System32. SetUp has already added the System32 copy, so both exist here and the test shows
    // which one is taken.
    fake.files[fake.SysnativePowerShell()] = "native powershell";
    EXPECT_EQ(Run(L" /uninstall /quiet"), 0u);
    ASSERT_EQ(fake.starts.size(), 1u);
    EXPECT_EQ(fake.starts[0].applicationName, fake.SysnativePowerShell());
    EXPECT_EQ(fake.starts[0].commandLine, CommandLineFor(fake.SysnativePowerShell(), L"Uninstall", L"-Quiet"));
}

// ---- Failures ----------------------------------------------------------------

struct FailureCase {
    const char* name;
    void (*arrange)(FakePlatform&);
    const wchar_t* text;  // nullptr: no box
    // The entries expected to remain after the run, without the temporary folder that contains
    // them.
    std::set<std::wstring> left;
};

// A temporary folder so long that the path of install.ps1 still fits and that of Documentation.html does not.
const std::wstring kLongTemp = L"C:\\" + std::wstring(229, L'T') + L"\\";

// The rows follow the order of a run. Up to the copy of the program itself a failure has a text,
// and whatever was already unpacked stays. From the search for PowerShell on there is no text, and
// clean-up still empties and removes the folder. An unreadable own path belongs to the first group
// although it is read at the very start: it is reported only when the copy is due, after all three
// payloads were written.
const FailureCase kFailureCases[] = {
    {"temp path unavailable", [](FakePlatform& f) { f.Fail("GetTempPathW"); }, L"Unable to create a temporary folder.",
     {}},
    {"temp path longer than the buffer",
     [](FakePlatform& f) { f.tempPath = L"C:\\" + std::wstring(300, L'x') + L"\\"; },
     L"Unable to create a temporary folder.", {}},
    {"no temporary file name", [](FakePlatform& f) { f.Fail("GetTempFileNameW"); },
     L"Unable to create a temporary folder.", {}},
    {"folder not created", [](FakePlatform& f) { f.Fail("CreateDirectoryW"); }, L"Unable to prepare the installation.",
     {}},
    {"placeholder not deleted",
     [](FakePlatform& f) {
         // The first deletion is that of the placeholder, so the entry that stays behind under the
         // folder's name is this file and not a directory.
         f.Fail("DeleteFileW", 1);
     },
     L"Unable to prepare the installation.", {kFolder}},
    {"first payload not created", [](FakePlatform& f) { f.Fail("CreateFileW", 1); },
     L"Unable to extract the installation files.", {kFolder}},
    {"payload file exists", [](FakePlatform& f) { f.preexistingPayload = L"HARLUNE.dll"; },
     L"Unable to extract the installation files.",
     {kFolder, InFolder(L"install.ps1"), InFolder(L"HARLUNE.dll")}},
    {"third payload not created", [](FakePlatform& f) { f.Fail("CreateFileW", 3); },
     L"Unable to extract the installation files.", {kFolder, InFolder(L"install.ps1"), InFolder(L"HARLUNE.dll")}},
    {"write fails", [](FakePlatform& f) { f.Fail("WriteFile", 2); }, L"Unable to extract the installation files.",
     {kFolder, InFolder(L"install.ps1"), InFolder(L"HARLUNE.dll")}},
    {"short write", [](FakePlatform& f) { f.shortWriteAt = 3; }, L"Unable to extract the installation files.",
     {kFolder, InFolder(L"install.ps1"), InFolder(L"HARLUNE.dll"), InFolder(L"Documentation.html")}},
    {"payload path does not fit",
     [](FakePlatform& f) {
         // The temporary path has 233 characters and the folder name adds 11, giving 244. With
         // "\install.ps1" or "\HARLUNE.dll" that makes 256, which fits; with "\Documentation.html"
         // it makes 263, which does not. Hence two files are left.
         f.folders.insert(kLongTemp.substr(0, kLongTemp.size() - 1));
         f.tempPath = kLongTemp;
     },
     L"Unable to extract the installation files.",
     {kLongTemp + L"MHT1A2B.tmp", kLongTemp + L"MHT1A2B.tmp\\install.ps1", kLongTemp + L"MHT1A2B.tmp\\HARLUNE.dll"}},
    {"self copy fails", [](FakePlatform& f) { f.Fail("CopyFileW"); }, L"Unable to save the uninstaller.",
     {kFolder, InFolder(L"install.ps1"), InFolder(L"HARLUNE.dll"), InFolder(L"Documentation.html")}},
    {"own path unreadable", [](FakePlatform& f) { f.Fail("GetModuleFileNameW"); }, L"Unable to save the uninstaller.",
     {kFolder, InFolder(L"install.ps1"), InFolder(L"HARLUNE.dll"), InFolder(L"Documentation.html")}},
    {"own path cut by the buffer", [](FakePlatform& f) { f.modulePath = L"C:\\" + std::wstring(270, L'd') + L".exe"; },
     L"Unable to save the uninstaller.",
     {kFolder, InFolder(L"install.ps1"), InFolder(L"HARLUNE.dll"), InFolder(L"Documentation.html")}},
    {"no PowerShell at either path", [](FakePlatform& f) { f.files.clear(); }, nullptr, {}},
    {"script process does not start", [](FakePlatform& f) { f.Fail("CreateProcessW"); }, nullptr, {}},
    {"Windows folder unreadable", [](FakePlatform& f) { f.Fail("GetWindowsDirectoryW"); }, nullptr, {}},
    {"PowerShell path does not fit",
     [](FakePlatform& f) {
         // The Windows folder alone has 218 characters and can still be read; only the path to
         // PowerShell below it becomes too long. The program file is added again at the new place,
         // so the row fails because of the length and not because the file is missing.
         f.windowsDirectory = L"C:\\" + std::wstring(215, L'w');
         f.files[f.System32PowerShell()] = "powershell";
     },
     nullptr, {}},
    {"script exit code unreadable", [](FakePlatform& f) { f.Fail("GetExitCodeProcess"); }, nullptr, {}},
    {"wait for the script failed", [](FakePlatform& f) { f.waitResult = WAIT_FAILED; }, nullptr, {}},
};

TEST_F(SetupRun, EveryFailureEndsWithOneItsTextAndWhatStaysBehind)
{
    // Quiet mode must change only the message: exit code and remaining files are the same in both
    // passes.
    for (bool quiet : {false, true}) {
        for (const FailureCase& row : kFailureCases) {
            SCOPED_TRACE(std::string(row.name) + (quiet ? " (quiet)" : ""));
            FakePlatform fresh;
            fake = fresh;
            SetUp();
            // The script would succeed, so a result of 1 has to come from the arranged failure.
            fake.scriptExitCode = 0;
            row.arrange(fake);
            // Neither set of switches asks for confirmation, so a box that appears can only be the
            // error text.
            EXPECT_EQ(Run(quiet ? L" /quiet /uninstall" : L" /check"), 1u);
            if (row.text == nullptr || quiet) {
                EXPECT_TRUE(fake.boxes.empty());
            } else {
                ASSERT_EQ(fake.boxes.size(), 1u);
                EXPECT_EQ(fake.boxes[0].owner, nullptr);
                EXPECT_EQ(fake.boxes[0].text, row.text);
                EXPECT_EQ(fake.boxes[0].caption, kCaption);
                EXPECT_EQ(fake.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
            }
            std::set<std::wstring> left = fake.TempEntries();
            // The path is cut by its final backslash to match the form of the entries. The
            // temporary folder itself is listed in the row that inserts it; otherwise erase finds
            // nothing and does no harm.
            left.erase(fake.tempPath.substr(0, fake.tempPath.size() - 1));
            EXPECT_EQ(left, row.left);
        }
    }
}

TEST_F(SetupRun, CleanUpResultsDoNotChangeTheExitCode)
{
    fake.scriptExitCode = 2;
    fake.Fail("DeleteFileW", 5);  // the first call deletes the placeholder; the fifth, setup.exe
    EXPECT_EQ(Run(L" /check"), 2u);
    // One file that cannot be deleted does not stop the clean-up. Removing the folder is still
    // tried, and fails because setup.exe is in it, so both remain.
    EXPECT_TRUE(Called(L"RemoveDirectoryW " + kFolder));
    std::set<std::wstring> left = fake.TempEntries();
    EXPECT_EQ(left, (std::set<std::wstring>{kFolder, InFolder(L"setup.exe")}));
}

TEST_F(SetupRun, PowerShellPathThatDoesNotFitIsNeverStarted)
{
    fake.windowsDirectory = L"C:\\" + std::wstring(215, L'w');
    fake.files[fake.System32PowerShell()] = "powershell";
    EXPECT_EQ(Run(L" /check"), 1u);
    // The exit code alone would not show this, since a failed start also ends with 1. Here the
    // start must not even be tried with a path that was cut.
    EXPECT_FALSE(Called(L"CreateProcessW"));
    EXPECT_TRUE(Called(L"RemoveDirectoryW " + kFolder));
    EXPECT_TRUE(fake.TempEntries().empty());
}

TEST_F(SetupRun, ExtractionStopsAtTheFailedPayload)
{
    fake.Fail("CreateFileW", 2);
    EXPECT_EQ(Run(L" /check"), 1u);
    EXPECT_FALSE(Called(L"CreateFileW " + InFolder(L"Documentation.html")));
    EXPECT_FALSE(Called(L"CopyFileW"));
    EXPECT_FALSE(Called(L"CreateProcessW"));
    // Files unpacked before the failure keep their full content. If the entry were missing, the
    // index would create an empty string and the comparison would still fail.
    EXPECT_EQ(fake.files[InFolder(L"install.ps1")], Bytes(kScript, sizeof kScript));
}

// ---- Group Policy for Windows PowerShell scripts --------------------------------

using Values = FakePlatform::RegistryKeyValues;

// Three forms of the same key: without ExecutionPolicy, with a value of any registry type, and,
// for most rows, with plain text.
Values Scripts(DWORD enable) { return Values{{L"EnableScripts", FakePlatform::Dword(enable)}}; }

Values Scripts(DWORD enable, const FakePlatform::RegistryValue& policy)
{
    return Values{{L"EnableScripts", FakePlatform::Dword(enable)}, {L"ExecutionPolicy", policy}};
}

Values Scripts(DWORD enable, const wchar_t* policy) { return Scripts(enable, FakePlatform::Text(policy)); }

struct PolicyCase {
    const char* name;
    // Maps a full key path, hive included, to the values under it; a key that is not listed does
    // not exist.
    std::map<std::wstring, Values> registry;
    const std::wstring* refusal;  // nullptr: the script runs
    // May be nullptr in this table, so the test checks it before the call.
    void (*arrange)(FakePlatform&);
};

// The computer's key is judged first, and the user's counts only if the computer's leaves the
// matter open. EnableScripts 0 refuses. With 1 the word decides, and any word other than
// RemoteSigned, Unrestricted or Bypass in these rows refuses; a missing or empty word counts as
// not configured. So RemoteSigned for the computer with 0 for the user runs, while 1 without a
// word for the computer and AllSigned for the user refuses with the user's text.
const PolicyCase kPolicyCases[] = {
    {"no policy", {}, nullptr, nullptr},
    {"computer: scripts turned off", {{kMachinePolicy, Scripts(0)}}, &kMachinePolicyText, nullptr},
    {"computer: only signed scripts", {{kMachinePolicy, Scripts(1, L"AllSigned")}}, &kMachinePolicyText, nullptr},
    {"computer: the word in other letter cases", {{kMachinePolicy, Scripts(1, L"allsigned")}}, &kMachinePolicyText,
     nullptr},
    {"computer: Restricted", {{kMachinePolicy, Scripts(1, L"Restricted")}}, &kMachinePolicyText, nullptr},
    {"computer: a word PowerShell does not know reads as Restricted", {{kMachinePolicy, Scripts(1, L"Remote Signed")}},
     &kMachinePolicyText, nullptr},
    {"computer: a word longer than any policy", {{kMachinePolicy, Scripts(1, std::wstring(40, L'x').c_str())}},
     &kMachinePolicyText, nullptr},
    {"computer: the word as a number", {{kMachinePolicy, Scripts(1, FakePlatform::Dword(1))}}, &kMachinePolicyText,
     nullptr},
    {"computer: EnableScripts as the string 0",
     {{kMachinePolicy, Values{{L"EnableScripts", FakePlatform::Text(L"0")}}}}, &kMachinePolicyText, nullptr},
    {"computer: local and remote signed scripts", {{kMachinePolicy, Scripts(1, L"RemoteSigned")}}, nullptr, nullptr},
    {"computer: all scripts", {{kMachinePolicy, Scripts(1, L"Unrestricted")}}, nullptr, nullptr},
    {"computer: Bypass in other letter cases", {{kMachinePolicy, Scripts(1, L"bYPASS")}}, nullptr, nullptr},
    {"computer: EnableScripts neither 0 nor 1 is not configured", {{kMachinePolicy, Scripts(2, L"AllSigned")}},
     nullptr, nullptr},
    {"computer: no ExecutionPolicy is not configured", {{kMachinePolicy, Scripts(1)}}, nullptr, nullptr},
    {"computer: an empty ExecutionPolicy is not configured", {{kMachinePolicy, Scripts(1, L"")}}, nullptr, nullptr},
    {"user: scripts turned off", {{kUserPolicy, Scripts(0)}}, &kUserPolicyText, nullptr},
    {"user: only signed scripts", {{kUserPolicy, Scripts(1, L"AllSigned")}}, &kUserPolicyText, nullptr},
    {"user: only signed, computer not configured",
     {{kMachinePolicy, Scripts(1)}, {kUserPolicy, Scripts(1, L"AllSigned")}}, &kUserPolicyText, nullptr},
    {"computer allows, which outranks the user's refusal",
     {{kMachinePolicy, Scripts(1, L"RemoteSigned")}, {kUserPolicy, Scripts(0)}}, nullptr, nullptr},
    {"computer refuses, which outranks the user's permission",
     {{kMachinePolicy, Scripts(0)}, {kUserPolicy, Scripts(1, L"Unrestricted")}}, &kMachinePolicyText, nullptr},
    {"only in the 32-bit view, which the native PowerShell does not read", {{kMachinePolicy32, Scripts(0)}},
     nullptr, nullptr},
    {"policy key unreadable: left to PowerShell", {{kMachinePolicy, Scripts(0)}}, nullptr,
     [](FakePlatform& f) { f.Fail("RegOpenKeyExW"); }},
    {"policy value unreadable: left to PowerShell", {{kMachinePolicy, Scripts(0)}}, nullptr,
     [](FakePlatform& f) { f.Fail("RegQueryValueExW"); }},
};

TEST_F(SetupRun, ScriptPolicyOfGroupPolicyIsReadBeforeAnythingIsDone)
{
    // The run without switches is included because it would normally ask for confirmation, which
    // shows that a refusal comes before that question.
    for (const wchar_t* arguments : {L"", L" /quiet", L" /check"}) {
        const bool quiet = std::wstring(arguments) == L" /quiet";
        for (const PolicyCase& row : kPolicyCases) {
            SCOPED_TRACE(std::string(row.name) + (quiet ? " (quiet)" : ""));
            FakePlatform fresh;
            fake = fresh;
            SetUp();
            fake.registry = row.registry;
            // A made-up value that only the fake has to recognise; what is written to it is
            // collected in printed.
            fake.standardOutput = reinterpret_cast<HANDLE>(0x5000);
            fake.scriptExitCode = 2;
            if (row.arrange) row.arrange(fake);
            const DWORD code = Run(arguments);
            for (REGSAM access : fake.registryAccess) {
                // The 64-bit flag keeps a 32-bit program from being redirected to WOW6432Node, so
                // it reads the same key as the native PowerShell. This holds for each key that was
                // opened.
                EXPECT_EQ(access, static_cast<REGSAM>(KEY_QUERY_VALUE | KEY_WOW64_64KEY));
            }
            if (row.refusal == nullptr) {
                EXPECT_EQ(code, 2u);
                EXPECT_EQ(fake.starts.size(), 1u);
                EXPECT_EQ(fake.printed, "");
                continue;
            }
            EXPECT_EQ(code, 1u);
            EXPECT_TRUE(fake.starts.empty());
            EXPECT_FALSE(Called(L"GetTempPathW"));
            EXPECT_TRUE(fake.TempEntries().empty());
            if (quiet) {
                EXPECT_TRUE(fake.boxes.empty());
                std::string expected;
                // Builds the console form of the text: each line feed gets a carriage return in
                // front, and one more line end closes the output. Narrowing each character is
                // enough because the policy texts are plain ASCII.
                for (wchar_t c : *row.refusal) {
                    if (c == L'\n') expected += '\r';
                    expected += static_cast<char>(c);
                }
                EXPECT_EQ(fake.printed, expected + "\r\n");
            } else {
                // The refusal and nothing else: no confirmation is asked first.
                ASSERT_EQ(fake.boxes.size(), 1u);
                EXPECT_EQ(fake.boxes[0].text, *row.refusal);
                EXPECT_EQ(fake.boxes[0].caption, kCaption);
                EXPECT_EQ(fake.boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
                EXPECT_EQ(fake.printed, "");
            }
        }
    }
}

TEST_F(SetupRun, QuietRefusalWithoutStandardOutputStillEndsWithOne)
{
    fake.registry[kMachinePolicy] = Scripts(1, L"AllSigned");
    // A program without a console can have no standard output handle. The refusal then stays
    // silent, but the exit code still reports it.
    fake.standardOutput = nullptr;
    EXPECT_EQ(Run(L" /quiet"), 1u);
    EXPECT_TRUE(fake.boxes.empty());
    // Rules out both an attempt to print to the missing handle and the writing of a payload.
    EXPECT_FALSE(Called(L"WriteFile"));
    EXPECT_TRUE(fake.starts.empty());
}

// ---- Bounded formatting ------------------------------------------------------

TEST(FormatBounded, TextThatDoesNotFitIsAFailureAndLeavesNoCutString)
{
    // Room for five characters and the terminator, which "ab\cd" fills exactly.
    wchar_t buffer[6];
    EXPECT_TRUE(FormatBounded(buffer, 6, L"%ls\\%ls", L"ab", L"cd"));
    EXPECT_EQ(std::wstring(buffer), L"ab\\cd");
    // The filler makes sure that an empty result was written by the failing call and is not left
    // from before.
    std::wmemset(buffer, L'#', 6);
    // One character too many: six plus the terminator need seven places. The later call with a
    // much longer text checks that the result does not depend on how far it overruns.
    EXPECT_FALSE(FormatBounded(buffer, 6, L"%ls\\%ls", L"ab", L"cde"));
    EXPECT_EQ(std::wstring(buffer), L"");
    std::wmemset(buffer, L'#', 6);
    EXPECT_FALSE(FormatBounded(buffer, 6, L"%ls", L"a much longer text"));
    EXPECT_EQ(std::wstring(buffer), L"");
}

}  // namespace
