// The communication log. The path is worked out once per process, at the first
// event; each line is then one append-only write through a handle opened for that
// line alone, so lines from other threads and processes never overwrite each other.
#include "log.h"

#include <cstdio>
#include <cstring>

namespace harlune {
namespace {

// Appends event lines to a file whose path is shared by the whole process. LogEvent runs
// InitLogPath through the one-time guard, then formats a line and writes it. An empty logPath
// means that set-up found no usable folder, and events are then dropped without an error.
constexpr std::size_t PathSize = 260;
constexpr std::size_t LineSize = 180;
// Leaves room for the longest derived path: 180 + 8 for the first folder + 15 for the second + 11
// for the file name + 2 for ".1" is 216, below PathSize.
constexpr std::size_t MaxRootLength = 180;
constexpr std::uint32_t RotateAbove = 0x500000; // 5 MiB

InitOnce logOnce = {nullptr};
char logPath[PathSize];

bool TakenLength(std::uint32_t length)
{
    // Both calls return 0 on failure and the needed size when the buffer is too small, so neither
    // result stands for a filled buffer.
    return length >= 1 && length < PathSize;
}

} // namespace

Bool HARLUNE_WINAPI InitLogPath(InitOnce *, void *, void **)
{
    char root[PathSize];
    if (!TakenLength(win32::GetEnvironmentVariableA("LOCALAPPDATA", root, PathSize)) &&
        !TakenLength(win32::GetTempPathA(PathSize, root)))
        return 1;
    if (std::strlen(root) > MaxRootLength) return 1;

    char folder[PathSize];
    std::snprintf(folder, sizeof folder, "%s\\Morvask", root);
    // The result is ignored because an existing folder also fails the call. The parent comes
    // first, as only the last path component is created.
    win32::CreateDirectoryA(folder, nullptr);
    std::snprintf(folder, sizeof folder, "%s\\Morvask\\Harlune Bridge", root);
    win32::CreateDirectoryA(folder, nullptr);
    std::snprintf(logPath, sizeof logPath, "%s\\bridge.log", folder);

    FileAttributeData attributes;
    if (!win32::GetFileAttributesExA(logPath, GetFileExInfoStandard, &attributes)) return 1;
    if (attributes.nFileSizeHigh != 0 || attributes.nFileSizeLow > RotateAbove) {
        char rotated[PathSize];
        std::snprintf(rotated, sizeof rotated, "%s.1", logPath);
        win32::MoveFileExA(logPath, rotated, MoveFileReplaceExisting);
    }
    return 1;
}

void LogEvent(const char *tag, std::uint32_t value1, std::uint32_t value2)
{
    win32::InitOnceExecuteOnce(&logOnce, InitLogPath, nullptr, nullptr);
    if (logPath[0] == '\0') return;

    unsigned long tick = win32::GetTickCount();
    unsigned long pid = win32::GetCurrentProcessId();
    char line[LineSize];
    int length = std::snprintf(line, sizeof line, "%lu pid=%lu %s %08lx %08lx\r\n", tick, pid, tag,
                               static_cast<unsigned long>(value1),
                               static_cast<unsigned long>(value2));
    if (length < 0) return;
    // snprintf reports the untruncated length, so a long line is capped at the 179 characters the
    // buffer holds.
    if (static_cast<std::size_t>(length) >= sizeof line) length = sizeof line - 1;

    Handle file = win32::CreateFileA(logPath, FileAppendData, FileShareReadWrite, nullptr,
                                     OpenAlways, FileAttributeNormal, nullptr);
    if (file == InvalidHandle) return;
    std::uint32_t written = 0;
    win32::WriteFile(file, line, static_cast<std::uint32_t>(length), &written, nullptr);
    win32::CloseHandle(file);
}

#if defined(HARLUNE_TEST_HOOKS)
void ResetLogForTests()
{
    logOnce.state = nullptr;
    std::memset(logPath, 0, sizeof logPath);
}
#endif

} // namespace harlune
