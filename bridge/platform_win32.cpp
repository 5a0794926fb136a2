// The platform seam bound to kernel32. Each function is one call; nothing else
// happens here. The checks below hold the seam's records to windows.h's layout.
#include <windows.h>

#include <cstddef>

#include "platform.h"

namespace harlune {

// Forwards the seam's calls to kernel32 and converts between the seam's own types and those of
// windows.h. Records cross by pointer cast or untyped pointer, without copying, so the
// compile-time checks are what stops a layout or constant that has drifted. In the functions the
// leading :: matters: without it each name would find the wrapper itself and recurse.
static_assert(sizeof(Dcb) == sizeof(DCB));
static_assert(offsetof(Dcb, BaudRate) == offsetof(DCB, BaudRate));
// The flags word has no check of its own because windows.h declares it as bit-fields, to which
// offsetof cannot be applied. Its neighbours pin it instead: BaudRate ends at byte 8 and wReserved
// starts at byte 12.
static_assert(offsetof(Dcb, wReserved) == offsetof(DCB, wReserved));
static_assert(offsetof(Dcb, XonLim) == offsetof(DCB, XonLim));
static_assert(offsetof(Dcb, XoffLim) == offsetof(DCB, XoffLim));
static_assert(offsetof(Dcb, ByteSize) == offsetof(DCB, ByteSize));
static_assert(offsetof(Dcb, Parity) == offsetof(DCB, Parity));
static_assert(offsetof(Dcb, StopBits) == offsetof(DCB, StopBits));
static_assert(offsetof(Dcb, XonChar) == offsetof(DCB, XonChar));
static_assert(offsetof(Dcb, XoffChar) == offsetof(DCB, XoffChar));
static_assert(offsetof(Dcb, ErrorChar) == offsetof(DCB, ErrorChar));
static_assert(offsetof(Dcb, EofChar) == offsetof(DCB, EofChar));
static_assert(offsetof(Dcb, EvtChar) == offsetof(DCB, EvtChar));
static_assert(offsetof(Dcb, wReserved1) == offsetof(DCB, wReserved1));
// All five members have the same type, so two swapped ones would still give 20 bytes; only the
// offset checks catch that.
static_assert(sizeof(CommTimeouts) == sizeof(COMMTIMEOUTS));
static_assert(offsetof(CommTimeouts, ReadIntervalTimeout) == offsetof(COMMTIMEOUTS, ReadIntervalTimeout));
static_assert(offsetof(CommTimeouts, ReadTotalTimeoutMultiplier) ==
              offsetof(COMMTIMEOUTS, ReadTotalTimeoutMultiplier));
static_assert(offsetof(CommTimeouts, ReadTotalTimeoutConstant) ==
              offsetof(COMMTIMEOUTS, ReadTotalTimeoutConstant));
static_assert(offsetof(CommTimeouts, WriteTotalTimeoutMultiplier) ==
              offsetof(COMMTIMEOUTS, WriteTotalTimeoutMultiplier));
static_assert(offsetof(CommTimeouts, WriteTotalTimeoutConstant) ==
              offsetof(COMMTIMEOUTS, WriteTotalTimeoutConstant));
// A FILETIME is two 32-bit words, so 4 + 3 * 8 = 28 is where the size fields begin.
static_assert(sizeof(FileAttributeData) == sizeof(WIN32_FILE_ATTRIBUTE_DATA));
static_assert(offsetof(FileAttributeData, ftCreationTime) ==
              offsetof(WIN32_FILE_ATTRIBUTE_DATA, ftCreationTime));
static_assert(offsetof(FileAttributeData, nFileSizeHigh) ==
              offsetof(WIN32_FILE_ATTRIBUTE_DATA, nFileSizeHigh));
static_assert(offsetof(FileAttributeData, nFileSizeLow) ==
              offsetof(WIN32_FILE_ATTRIBUTE_DATA, nFileSizeLow));
static_assert(sizeof(InitOnce) == sizeof(INIT_ONCE));
// DWORD is unsigned long, a different type from uint32_t even at equal size. Values convert by
// themselves, but pointers to them need the LPDWORD casts below, which rely on this check.
static_assert(sizeof(std::uint32_t) == sizeof(DWORD) && sizeof(Bool) == sizeof(BOOL));

static_assert(GenericReadWrite == (GENERIC_READ | GENERIC_WRITE));
static_assert(FileAppendData == FILE_APPEND_DATA);
static_assert(FileShareReadWrite == (FILE_SHARE_READ | FILE_SHARE_WRITE));
static_assert(OpenExisting == OPEN_EXISTING && OpenAlways == OPEN_ALWAYS);
static_assert(FileAttributeNormal == FILE_ATTRIBUTE_NORMAL);
static_assert(PurgeTxClear == PURGE_TXCLEAR && PurgeRxClear == PURGE_RXCLEAR);
static_assert(SetRts == SETRTS && ClrRts == CLRRTS && SetDtr == SETDTR && ClrDtr == CLRDTR);
// The :: selects the windows.h enumerator; the plain name is the seam's constant and would be
// compared with itself.
static_assert(GetFileExInfoStandard == static_cast<std::uint32_t>(::GetFileExInfoStandard));
static_assert(MoveFileReplaceExisting == MOVEFILE_REPLACE_EXISTING);

namespace win32 {

Handle CreateFileA(const char *name, std::uint32_t access, std::uint32_t share, void *security,
                   std::uint32_t disposition, std::uint32_t flags, Handle templateFile)
{
    // The A entry point is named outright, so narrow paths work whether or not UNICODE is defined.
    return ::CreateFileA(name, access, share, static_cast<LPSECURITY_ATTRIBUTES>(security),
                         disposition, flags, templateFile);
}

Bool CloseHandle(Handle handle)
{
    return ::CloseHandle(handle);
}

Bool DeviceIoControl(Handle device, std::uint32_t code, void *input, std::uint32_t inputSize,
                     void *output, std::uint32_t outputSize, std::uint32_t *bytesReturned,
                     void *overlapped)
{
    // The bridge forwards requests on foreign handles through here, so overlapped may be the
    // caller's own structure and must be passed on as it is.
    return ::DeviceIoControl(device, code, input, inputSize, output, outputSize,
                             reinterpret_cast<LPDWORD>(bytesReturned),
                             static_cast<LPOVERLAPPED>(overlapped));
}

Bool ReadFile(Handle file, void *buffer, std::uint32_t count, std::uint32_t *read, void *overlapped)
{
    // A COM port read that times out still succeeds, with fewer bytes than asked or none, so
    // callers have to check the count as well as the result.
    return ::ReadFile(file, buffer, count, reinterpret_cast<LPDWORD>(read),
                      static_cast<LPOVERLAPPED>(overlapped));
}

Bool WriteFile(Handle file, const void *buffer, std::uint32_t count, std::uint32_t *written,
               void *overlapped)
{
    return ::WriteFile(file, buffer, count, reinterpret_cast<LPDWORD>(written),
                       static_cast<LPOVERLAPPED>(overlapped));
}

Bool SetupComm(Handle port, std::uint32_t inputQueue, std::uint32_t outputQueue)
{
    return ::SetupComm(port, inputQueue, outputQueue);
}

Bool PurgeComm(Handle port, std::uint32_t flags)
{
    return ::PurgeComm(port, flags);
}

Bool EscapeCommFunction(Handle port, std::uint32_t function)
{
    // Takes one function code per call, not a mask, so DTR and RTS need a call each.
    return ::EscapeCommFunction(port, function);
}

Bool SetCommState(Handle port, Dcb *dcb)
{
    return ::SetCommState(port, reinterpret_cast<DCB *>(dcb));
}

Bool GetCommState(Handle port, Dcb *dcb)
{
    return ::GetCommState(port, reinterpret_cast<DCB *>(dcb));
}

Bool SetCommTimeouts(Handle port, CommTimeouts *timeouts)
{
    return ::SetCommTimeouts(port, reinterpret_cast<COMMTIMEOUTS *>(timeouts));
}

std::uint32_t GetEnvironmentVariableA(const char *name, char *buffer, std::uint32_t size)
{
    // On success the count leaves out the terminator; when the buffer is too small it is the
    // needed size with the terminator included.
    return ::GetEnvironmentVariableA(name, buffer, size);
}

std::uint32_t GetTempPathA(std::uint32_t size, char *buffer)
{
    return ::GetTempPathA(size, buffer);
}

Bool CreateDirectoryA(const char *path, void *security)
{
    return ::CreateDirectoryA(path, static_cast<LPSECURITY_ATTRIBUTES>(security));
}

Bool GetFileAttributesExA(const char *path, std::uint32_t level, FileAttributeData *data)
{
    // The data parameter is an untyped pointer in Win32, so the compiler cannot notice a wrong
    // record here; the layout checks above do.
    return ::GetFileAttributesExA(path, static_cast<GET_FILEEX_INFO_LEVELS>(level), data);
}

Bool MoveFileExA(const char *from, const char *to, std::uint32_t flags)
{
    return ::MoveFileExA(from, to, flags);
}

std::uint32_t GetTickCount()
{
    // Wraps to zero after about 49.7 days of uptime, so log ticks are not ordered across that
    // point.
    return ::GetTickCount();
}

std::uint32_t GetCurrentProcessId()
{
    return ::GetCurrentProcessId();
}

std::uint32_t GetLastError()
{
    // Only meaningful straight after the failing call on the same thread, since later Win32 calls
    // may replace the value.
    return ::GetLastError();
}

void SetLastError(std::uint32_t error)
{
    ::SetLastError(error);
}

Bool InitOnceExecuteOnce(InitOnce *once, InitOnceCallback callback, void *parameter,
                         void **context)
{
    // The callback cast changes only the declared type of its first parameter. The callback must
    // stay stdcall, because on a 32-bit target the callee removes the arguments and a mismatch
    // would unbalance the stack.
    return ::InitOnceExecuteOnce(reinterpret_cast<PINIT_ONCE>(once),
                                 reinterpret_cast<PINIT_ONCE_FN>(callback), parameter, context);
}

} // namespace win32
} // namespace harlune
