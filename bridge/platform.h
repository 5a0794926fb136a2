// The platform seam: every Win32 call the bridge makes goes through one of the
// functions below. The library binds them to kernel32 (platform_win32.cpp); the
// native tests bind them to a recording fake. The records are laid out exactly as
// Win32's 32-bit structures, so this code only builds for a 32-bit target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string.h>
#if !defined(_WIN32)
#include <strings.h>
#endif

#if defined(_WIN32)
#define HARLUNE_WINAPI __stdcall
#else
#define HARLUNE_WINAPI __attribute__((stdcall))
#endif

namespace harlune {

using Handle = void *;
using Bool = int;

static_assert(sizeof(void *) == 4, "the bridge works on 32-bit addresses");

inline Handle const InvalidHandle = reinterpret_cast<Handle>(static_cast<std::uintptr_t>(-1));

#pragma pack(push, 1)

// Win32 DCB. The thirteen flag bits share one 32-bit word, fBinary in bit 0.
struct Dcb {
    std::uint32_t DCBlength;
    std::uint32_t BaudRate;
    std::uint32_t flags;
    std::uint16_t wReserved;
    std::uint16_t XonLim;
    std::uint16_t XoffLim;
    std::uint8_t ByteSize;
    std::uint8_t Parity;
    std::uint8_t StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    std::uint16_t wReserved1;
};
static_assert(sizeof(Dcb) == 28);
static_assert(offsetof(Dcb, BaudRate) == 4 && offsetof(Dcb, flags) == 8);
static_assert(offsetof(Dcb, wReserved) == 12 && offsetof(Dcb, XonLim) == 14);
static_assert(offsetof(Dcb, XoffLim) == 16 && offsetof(Dcb, ByteSize) == 18);
static_assert(offsetof(Dcb, Parity) == 19 && offsetof(Dcb, StopBits) == 20);
static_assert(offsetof(Dcb, XonChar) == 21 && offsetof(Dcb, XoffChar) == 22);
static_assert(offsetof(Dcb, ErrorChar) == 23 && offsetof(Dcb, EofChar) == 24);
static_assert(offsetof(Dcb, EvtChar) == 25 && offsetof(Dcb, wReserved1) == 26);

// Win32 COMMTIMEOUTS, all in milliseconds.
struct CommTimeouts {
    std::uint32_t ReadIntervalTimeout;
    std::uint32_t ReadTotalTimeoutMultiplier;
    std::uint32_t ReadTotalTimeoutConstant;
    std::uint32_t WriteTotalTimeoutMultiplier;
    std::uint32_t WriteTotalTimeoutConstant;
};
static_assert(sizeof(CommTimeouts) == 20);
static_assert(offsetof(CommTimeouts, ReadTotalTimeoutConstant) == 8);
static_assert(offsetof(CommTimeouts, WriteTotalTimeoutConstant) == 16);

// Win32 WIN32_FILE_ATTRIBUTE_DATA; the three FILETIMEs are kept as raw pairs.
struct FileAttributeData {
    std::uint32_t dwFileAttributes;
    std::uint32_t ftCreationTime[2];
    std::uint32_t ftLastAccessTime[2];
    std::uint32_t ftLastWriteTime[2];
    std::uint32_t nFileSizeHigh;
    std::uint32_t nFileSizeLow;
};
static_assert(sizeof(FileAttributeData) == 36);
static_assert(offsetof(FileAttributeData, nFileSizeHigh) == 28);
static_assert(offsetof(FileAttributeData, nFileSizeLow) == 32);

// Win32 INIT_ONCE: one pointer-sized word, zero before the first run.
struct InitOnce {
    void *state;
};
static_assert(sizeof(InitOnce) == 4);

#pragma pack(pop)

using InitOnceCallback = Bool(HARLUNE_WINAPI *)(InitOnce *once, void *parameter, void **context);

// Win32 constants the bridge passes.
constexpr std::uint32_t GenericReadWrite = 0xC0000000u;
constexpr std::uint32_t FileAppendData = 0x0004;
constexpr std::uint32_t FileShareReadWrite = 0x0003;
constexpr std::uint32_t OpenExisting = 3;
constexpr std::uint32_t OpenAlways = 4;
constexpr std::uint32_t FileAttributeNormal = 0x80;
constexpr std::uint32_t PurgeTxClear = 0x0004;
constexpr std::uint32_t PurgeRxClear = 0x0008;
constexpr std::uint32_t SetRts = 3;
constexpr std::uint32_t ClrRts = 4;
constexpr std::uint32_t SetDtr = 5;
constexpr std::uint32_t ClrDtr = 6;
constexpr std::uint32_t GetFileExInfoStandard = 0;
constexpr std::uint32_t MoveFileReplaceExisting = 1;

namespace win32 {

Handle CreateFileA(const char *name, std::uint32_t access, std::uint32_t share, void *security,
                   std::uint32_t disposition, std::uint32_t flags, Handle templateFile);
Bool CloseHandle(Handle handle);
Bool DeviceIoControl(Handle device, std::uint32_t code, void *input, std::uint32_t inputSize,
                     void *output, std::uint32_t outputSize, std::uint32_t *bytesReturned,
                     void *overlapped);
Bool ReadFile(Handle file, void *buffer, std::uint32_t count, std::uint32_t *read, void *overlapped);
Bool WriteFile(Handle file, const void *buffer, std::uint32_t count, std::uint32_t *written,
               void *overlapped);

Bool SetupComm(Handle port, std::uint32_t inputQueue, std::uint32_t outputQueue);
Bool PurgeComm(Handle port, std::uint32_t flags);
Bool EscapeCommFunction(Handle port, std::uint32_t function);
Bool SetCommState(Handle port, Dcb *dcb);
Bool GetCommState(Handle port, Dcb *dcb);
Bool SetCommTimeouts(Handle port, CommTimeouts *timeouts);

std::uint32_t GetEnvironmentVariableA(const char *name, char *buffer, std::uint32_t size);
std::uint32_t GetTempPathA(std::uint32_t size, char *buffer);
Bool CreateDirectoryA(const char *path, void *security);
Bool GetFileAttributesExA(const char *path, std::uint32_t level, FileAttributeData *data);
Bool MoveFileExA(const char *from, const char *to, std::uint32_t flags);

std::uint32_t GetTickCount();
std::uint32_t GetCurrentProcessId();
std::uint32_t GetLastError();
void SetLastError(std::uint32_t error);
Bool InitOnceExecuteOnce(InitOnce *once, InitOnceCallback callback, void *parameter,
                         void **context);

} // namespace win32

// Case-insensitive comparison of narrow text through the runtime library.
inline int CompareNoCase(const char *left, const char *right)
{
#if defined(_WIN32)
    return _stricmp(left, right);
#else
    return strcasecmp(left, right);
#endif
}

} // namespace harlune
