// One run of the setup program: switches, elevation, confirmation, unpacking, the
// installer script run, clean-up and the exit code.
#pragma once

#include "identity.h"
#include "payload.h"
#include "platform.h"

#include <cstddef>

// Outcome of a step of the run; every value but Completed is a failure that ends
// the run with exit code 1 and, unless quiet, its error box. The two script
// policy refusals are also printed on standard output in a quiet run.
enum class SetupStatus {
    Completed,
    ElevationFailed,
    NoTempFolder,
    FolderNotCreated,
    PayloadNotWritten,
    SelfCopyFailed,
    MachinePolicyForbidsScripts,
    UserPolicyForbidsScripts,
};

constexpr DWORD kExitDeclined = 0;
constexpr DWORD kExitFailure = 1;
constexpr DWORD kExitAccessDenied = ERROR_ACCESS_DENIED;

constexpr DWORD kPathChars = MAX_PATH;
constexpr DWORD kPolicyWordChars = 32;
constexpr DWORD kCommandLineChars = 2048;
constexpr DWORD kRelaunchParameterChars = 100;

constexpr UINT kConfirmFlags = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;
constexpr UINT kErrorFlags = MB_OK | MB_ICONERROR;

#define SETUP_CAPTION SETUP_PRODUCT_TITLE L" " SETUP_PRODUCT_VERSION
#define SETUP_CREDIT_BLOCK \
    L"Made by " SETUP_MAKER_NAME L"\n" SETUP_AUTHOR_CREDIT L"\n" SETUP_CONTACT_EMAIL L"\n" SETUP_WEBSITE

struct Switches {
    bool quiet;
    bool uninstall;
    bool check;
    bool elevated;
};

// Case-sensitive search anywhere in the whole command line.
Switches FindSwitches(const wchar_t* commandLine);

// "Uninstall", else "Check", else "Install".
const wchar_t* ModeWord(const Switches& switches);

// The error-box text of a status, or nullptr for statuses that show none.
const wchar_t* StatusText(SetupStatus status);

// Formats into buffer[capacity]; text that does not fit (terminator included)
// gives false and an empty buffer, never a cut or longer string.
bool FormatBounded(wchar_t* buffer, size_t capacity, const wchar_t* format, ...);

// The whole run; returns the process exit code.
DWORD RunSetup(SetupPlatform& platform, const PayloadSet& payloads);
