/* nw.exe: starts the command line that follows its own name as a child process
 * without a window, hands it this process's three standard handles, waits for it
 * and exits with the child's exit code.
 *
 * Wine gives a process a console only when one of its standard handles is a
 * terminal. A console program started from a pipe or a file then runs without a
 * console, and PowerShell either does nothing or fails in its console host. A
 * child created with CREATE_NO_WINDOW gets a headless console from wine instead,
 * while its output still goes to the handles it inherits from here.
 *
 * Exit codes of its own: 125 when no command is given, 126 when the command
 * cannot be started, 124 when the wait or the exit code cannot be read. */
#include <windows.h>

static void say(const wchar_t *text)
{
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    char buffer[1024];
    DWORD written;
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
    if (err != NULL && err != INVALID_HANDLE_VALUE && length > 1)
        WriteFile(err, buffer, (DWORD)(length - 1), &written, NULL);
}

static void say_error(const wchar_t *what, DWORD error)
{
    wchar_t digits[16];
    int at = 15;
    digits[at] = 0;
    do {
        digits[--at] = (wchar_t)(L'0' + error % 10);
        error /= 10;
    } while (error != 0);
    say(L"nw: ");
    say(what);
    say(L" failed with error ");
    say(digits + at);
    say(L"\r\n");
}

/* The command line after the program's own name, as Windows splits argv[0]. */
static wchar_t *rest_of_command_line(wchar_t *line)
{
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"')
            ++line;
        if (*line == L'"')
            ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t')
            ++line;
    }
    while (*line == L' ' || *line == L'\t')
        ++line;
    return line;
}

int main(void)
{
    wchar_t *command = rest_of_command_line(GetCommandLineW());
    STARTUPINFOW startup;
    PROCESS_INFORMATION child;
    DWORD code;

    if (*command == 0) {
        say(L"usage: nw.exe PROGRAM [ARGUMENTS...]\r\n");
        return 125;
    }
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    if (!CreateProcessW(NULL, command, NULL, NULL, TRUE, CREATE_NO_WINDOW, NULL, NULL,
                        &startup, &child)) {
        say_error(L"CreateProcessW", GetLastError());
        return 126;
    }
    CloseHandle(child.hThread);
    if (WaitForSingleObject(child.hProcess, INFINITE) != WAIT_OBJECT_0) {
        say_error(L"WaitForSingleObject", GetLastError());
        CloseHandle(child.hProcess);
        return 124;
    }
    if (!GetExitCodeProcess(child.hProcess, &code)) {
        say_error(L"GetExitCodeProcess", GetLastError());
        CloseHandle(child.hProcess);
        return 124;
    }
    CloseHandle(child.hProcess);
    return (int)code;
}
