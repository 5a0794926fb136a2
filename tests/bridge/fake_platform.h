// A recording stand-in for the bridge's platform seam. It keeps a small file
// system for the log, a scripted serial port, and the thread's last error; every
// call is recorded with its arguments, and any call can be made to fail with a
// chosen Win32 error.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform.h"

namespace fake {

enum class Fn {
    CreateFileA, CloseHandle, DeviceIoControl, ReadFile, WriteFile, SetupComm, PurgeComm,
    EscapeCommFunction, SetCommState, GetCommState, SetCommTimeouts, GetEnvironmentVariableA,
    GetTempPathA, CreateDirectoryA, GetFileAttributesExA, MoveFileExA, GetTickCount,
    GetCurrentProcessId, GetLastError, SetLastError, InitOnceExecuteOnce,
};
const char *NameOf(Fn fn);

using Bytes = std::vector<std::uint8_t>;

struct Call {
    Fn fn;
    std::uint32_t args[8] = {};  // the numeric arguments, addresses as 32-bit values
    std::uint32_t result = 0;
    std::string text;            // the first text argument (path, name)
    std::string text2;           // the second text argument (move target)
    Bytes bytes;                 // bytes written or delivered
    harlune::Dcb dcb = {};       // the DCB passed to SetCommState
    harlune::CommTimeouts timeouts = {};
};

inline std::uint32_t Address(const void *pointer)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

struct Platform {
    // Environment and file system. Paths are compared with runs of backslashes
    // folded into one, as the file system treats them.
    std::map<std::string, std::string> environment;
    std::string tempPath;
    std::set<std::string> folders;
    std::map<std::string, std::string> files;

    // The serial line. Bytes in `waiting` have already arrived (a receive purge
    // drops them); each entry of `arrivals` is what one ReadFile wait delivers
    // once `waiting` is empty (an empty entry is a wait that ends with no byte).
    // `onWrite` sees every frame written to a port; `writeLimit` caps the bytes
    // one WriteFile puts out.
    Bytes waiting;
    std::deque<Bytes> arrivals;
    std::function<void(const Bytes &)> onWrite;
    std::uint32_t writeLimit = 0xFFFFFFFFu;
    harlune::Dcb portState = {};
    std::set<std::uint32_t> openPorts;
    std::set<std::uint32_t> portsEverOpened;

    // What calls that the bridge passes on answer.
    std::uint32_t passHandle = 0x7777;
    std::uint32_t passResult = 0;
    std::uint32_t passError = 0x1234;

    std::uint32_t lastError = 0;
    std::uint32_t tick = 1000;
    std::uint32_t processId = 4242;
    std::vector<Call> calls;

    // Back to a fresh machine: LOCALAPPDATA set, its folder present, no log.
    void Reset();
    // The occurrence-th call of fn from now on fails with error. CreateFileA,
    // WriteFile and CloseHandle count either the port's calls or (logFile) the
    // log file's.
    void Fail(Fn fn, std::uint32_t error, int occurrence = 1, bool logFile = false);
    // Forgets every failure set with Fail that no call has met yet.
    void ClearFailures() { failures.clear(); }
    // A radio that echoes every frame, then acknowledges with ack (none when
    // ack < 0) and sends the given reply bytes in one go.
    void Radio(bool echo, int ack, Bytes reply = {});

    std::vector<Call> CallsOf(Fn fn) const;
    std::vector<Call> PortCallsOf(Fn fn) const; // calls on (or opening) a COM port
    std::vector<Fn> SerialSequence() const; // the port calls, in order

    bool ConsumeFailure(Fn fn, bool logFile = false);
    std::uint32_t NextHandle() { return nextHandle += 4; }
    std::map<std::uint32_t, std::string> openFiles;

private:
    struct Failure {
        Fn fn;
        std::uint32_t error;
        int remaining;
        bool logFile;
    };
    std::vector<Failure> failures;
    std::uint32_t nextHandle = 0x1000;
};

extern Platform platform;

// Folds runs of backslashes into one.
std::string Normal(const std::string &path);

} // namespace fake
