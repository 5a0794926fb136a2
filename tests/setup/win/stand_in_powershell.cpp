// A stand-in powershell.exe for runs of the real setup program under wine. It
// records what it was started with and what it found, then ends with a chosen code:
//   HARLUNE_PS_RECORD  folder (Windows path) that receives command_line.txt,
//                      current_directory.txt (both UTF-8), files.txt (one name a
//                      line) and a copy of every file of the current directory
//   HARLUNE_PS_EXIT    the exit code (decimal), 0 when absent
#include <windows.h>

#include <cwchar>
#include <cstdlib>
#include <string>

namespace {

std::wstring Variable(const wchar_t* name)
{
    wchar_t value[1024];
    DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

bool WriteText(const std::wstring& path, const std::wstring& text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &bytes[0], size, nullptr, nullptr);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL wrote = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return wrote && written == bytes.size();
}

}  // namespace

int wmain()
{
    std::wstring record = Variable(L"HARLUNE_PS_RECORD");
    std::wstring exitText = Variable(L"HARLUNE_PS_EXIT");
    int exitCode = exitText.empty() ? 0 : static_cast<int>(std::wcstol(exitText.c_str(), nullptr, 10));
    if (record.empty()) return exitCode;

    wchar_t directory[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, directory);
    WriteText(record + L"\\command_line.txt", GetCommandLineW());
    WriteText(record + L"\\current_directory.txt", directory);

    std::wstring names;
    std::wstring copies = record + L"\\files";
    CreateDirectoryW(copies.c_str(), nullptr);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((std::wstring(directory) + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            names += found.cFileName;
            names += L"\n";
            CopyFileW((std::wstring(directory) + L"\\" + found.cFileName).c_str(),
                      (copies + L"\\" + found.cFileName).c_str(), FALSE);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    WriteText(record + L"\\files.txt", names);
    return exitCode;
}
