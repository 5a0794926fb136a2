/*
 * Simulates the Win32 calls the bridge makes, on one global Platform that holds the files, the
 * serial line, the last error and the call record. A typical call is recorded first, then offered
 * to ConsumeFailure, and only then acts on the simulated state, so a failed call is still in the
 * record but changes little beyond the last error. Handles found in openFiles belong to the log,
 * those in openPorts to the serial port, and other devices get the configured pass answers. Tests
 * script the state beforehand and query the record afterwards; Reset must run between tests.
 */
#include "fake_platform.h"

#include <algorithm>
#include <cstring>

namespace fake {

Platform platform;

namespace {

// Indexed by the numeric value of Fn, so the order must match the enum exactly; a new entry goes
// at the same place in both.
const char *const names[] = {
    "CreateFileA", "CloseHandle", "DeviceIoControl", "ReadFile", "WriteFile", "SetupComm",
    "PurgeComm", "EscapeCommFunction", "SetCommState", "GetCommState", "SetCommTimeouts",
    "GetEnvironmentVariableA", "GetTempPathA", "CreateDirectoryA", "GetFileAttributesExA",
    "MoveFileExA", "GetTickCount", "GetCurrentProcessId", "GetLastError", "SetLastError",
    "InitOnceExecuteOnce",
};

constexpr std::uint32_t ErrorFileNotFound = 2;
constexpr std::uint32_t ErrorPathNotFound = 3;
constexpr std::uint32_t ErrorInvalidHandle = 6;
constexpr std::uint32_t ErrorAlreadyExists = 183;

// Appends a call and returns it for the caller to complete. The reference lasts only until the
// next Record, which may move the vector's storage. There is room for eight arguments; those not
// given stay zero.
Call &Record(Fn fn, std::initializer_list<std::uint32_t> args)
{
    Call call;
    call.fn = fn;
    std::size_t i = 0;
    for (std::uint32_t arg : args) call.args[i++] = arg;
    platform.calls.push_back(call);
    return platform.calls.back();
}

// The part before the last backslash: "C:\Users" gives "C:", and "C:" gives an empty string.
std::string Parent(const std::string &path)
{
    std::size_t cut = path.find_last_of('\\');
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// The comparison is case-sensitive, so "\\.\COM4" is a port while "\\.\Commsbep" is not and falls
// through to the pass answer.
bool IsPortPath(const std::string &name)
{
    return name.rfind("\\\\.\\COM", 0) == 0;
}

harlune::Handle AsHandle(std::uint32_t value)
{
    return reinterpret_cast<harlune::Handle>(static_cast<std::uintptr_t>(value));
}

} // namespace

const char *NameOf(Fn fn)
{
    return names[static_cast<int>(fn)];
}

// Drops a backslash that follows one already kept, so "C:\a\\b" becomes "C:\a\b". A leading pair
// is folded as well, which is why port names are tested before folding.
std::string Normal(const std::string &path)
{
    std::string out;
    for (char c : path) {
        if (c == '\\' && !out.empty() && out.back() == '\\') continue;
        out += c;
    }
    return out;
}

void Platform::Reset()
{
    *this = Platform();
    // The assignment above also drops scripted failures, the onWrite hook and the handle counter.
    // Every ancestor folder is listed below, because CreateDirectoryA and CreateFileA look only
    // for the direct parent.
    environment["LOCALAPPDATA"] = "C:\\Users\\tech\\AppData\\Local";
    tempPath = "C:\\Users\\tech\\AppData\\Local\\Temp\\";
    folders = {"C:", "C:\\Users", "C:\\Users\\tech", "C:\\Users\\tech\\AppData",
               "C:\\Users\\tech\\AppData\\Local", "C:\\Users\\tech\\AppData\\Local\\Temp"};
}

void Platform::Fail(Fn fn, std::uint32_t error, int occurrence, bool logFile)
{
    failures.push_back({fn, error, occurrence, logFile});
}

void Platform::Radio(bool echo, int ack, Bytes reply)
{
    // The reply is captured by value, so it outlives the caller's argument. Each push is a
    // separate arrival: with echo, an acknowledgement and a reply, one write queues three entries,
    // which take at least three reads to collect.
    onWrite = [this, echo, ack, reply](const Bytes &frame) {
        if (echo) arrivals.push_back(frame);
        if (ack >= 0) arrivals.push_back(Bytes{static_cast<std::uint8_t>(ack)});
        if (!reply.empty()) arrivals.push_back(reply);
    };
}

bool Platform::ConsumeFailure(Fn fn, bool logFile)
{
    for (auto it = failures.begin(); it != failures.end(); ++it) {
        if (it->fn != fn || it->logFile != logFile) continue;
        // Only the first matching entry counts down, and the search ends there. With occurrence 2
        // the first call leaves 1 and succeeds, and the second reaches 0 and fails. Two entries
        // for the same function therefore run one after the other, the second starting its count
        // once the first has fired.
        if (--it->remaining > 0) return false;
        lastError = it->error;
        failures.erase(it);
        return true;
    }
    return false;
}

std::vector<Call> Platform::CallsOf(Fn fn) const
{
    std::vector<Call> out;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(out),
                 [fn](const Call &call) { return call.fn == fn; });
    return out;
}

std::vector<Call> Platform::PortCallsOf(Fn fn) const
{
    std::vector<Call> out;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(out), [this, fn](const Call &call) {
        // Tests against every port ever opened, not just the open ones, so a call on a port that
        // is already closed still shows up. An open has no handle yet and is recognised by its
        // name.
        return call.fn == fn && (fn == Fn::CreateFileA ? IsPortPath(call.text) : portsEverOpened.count(call.args[0]) != 0);
    });
    return out;
}

std::vector<Fn> Platform::SerialSequence() const
{
    std::vector<Fn> out;
    for (const Call &call : calls) {
        switch (call.fn) {
        // These functions take only ports, so they count without a look at the handle; the shared
        // ones below are filtered.
        case Fn::SetupComm: case Fn::PurgeComm: case Fn::EscapeCommFunction:
        case Fn::SetCommState: case Fn::GetCommState: case Fn::SetCommTimeouts:
            out.push_back(call.fn);
            break;
        case Fn::CreateFileA:
            if (IsPortPath(call.text)) out.push_back(call.fn);
            break;
        case Fn::ReadFile: case Fn::WriteFile: case Fn::CloseHandle:
            if (portsEverOpened.count(call.args[0])) out.push_back(call.fn);
            break;
        default:
            break;
        }
    }
    return out;
}

} // namespace fake

namespace harlune::win32 {

using fake::Address;
using fake::Fn;
using fake::platform;

Handle CreateFileA(const char *name, std::uint32_t access, std::uint32_t share, void *security,
                   std::uint32_t disposition, std::uint32_t flags, Handle templateFile)
{
    fake::Call &call = fake::Record(Fn::CreateFileA, {Address(name), access, share, Address(security),
                                                      disposition, flags, Address(templateFile)});
    if (name) call.text = name;
    // The lambda finds its record by index, which stays valid even if the vector grows.
    std::size_t index = platform.calls.size() - 1;
    auto finish = [index](std::uint32_t result) {
        platform.calls[index].result = result;
        return fake::AsHandle(result);
    };
    std::string text = name ? name : "";
    // A drive colon marks a log path; device names such as "\\.\COM4" have none. This picks which
    // of the two failure counts the call belongs to.
    bool filePath = text.find(':') != std::string::npos;
    if (platform.ConsumeFailure(Fn::CreateFileA, filePath)) return finish(0xFFFFFFFFu);
    if (fake::IsPortPath(text)) {
        // Ports and files draw from one counter in steps of four, starting at 0x1004, so a handle
        // is in one set at most and does not meet the default passHandle, 0x7777.
        std::uint32_t handle = platform.NextHandle();
        platform.openPorts.insert(handle);
        platform.portsEverOpened.insert(handle);
        return finish(handle);
    }
    std::string path = fake::Normal(text);
    if (name && platform.folders.count(fake::Parent(path))) {
        bool existed = platform.files.count(path) != 0;
        // The subscript creates an empty file if there is none and leaves existing contents alone,
        // whatever disposition was passed.
        platform.files[path];
        std::uint32_t handle = platform.NextHandle();
        platform.openFiles[handle] = path;
        // A successful open also sets the last error, telling an existing file from a new one as
        // Windows does for the open-or-create dispositions.
        platform.lastError = existed ? fake::ErrorAlreadyExists : 0;
        return finish(handle);
    }
    if (name && !text.empty() && text.find(':') != std::string::npos) {
        platform.lastError = fake::ErrorPathNotFound;
        return finish(0xFFFFFFFFu);
    }
    // Names that are neither ports nor paths stand for devices the bridge passes on; the last
    // error is set even when passHandle is a valid handle.
    platform.lastError = platform.passError;
    return finish(platform.passHandle);
}

Bool CloseHandle(Handle handle)
{
    fake::Call &call = fake::Record(Fn::CloseHandle, {Address(handle)});
    std::uint32_t value = Address(handle);
    // A scripted failure returns before the erase, so the handle stays open and can be closed
    // again.
    if (platform.ConsumeFailure(Fn::CloseHandle, platform.openFiles.count(value) != 0)) return 0;
    if (platform.openFiles.erase(value) || platform.openPorts.erase(value)) {
        call.result = 1;
        return 1;
    }
    // An unknown handle gets passResult. Zero also sets the invalid-handle error, while any other
    // value leaves the last error as it was.
    platform.lastError = platform.passResult ? platform.lastError : fake::ErrorInvalidHandle;
    call.result = platform.passResult;
    return static_cast<Bool>(platform.passResult);
}

Bool DeviceIoControl(Handle device, std::uint32_t code, void *input, std::uint32_t inputSize,
                     void *output, std::uint32_t outputSize, std::uint32_t *bytesReturned,
                     void *overlapped)
{
    fake::Call &call = fake::Record(Fn::DeviceIoControl,
                                    {Address(device), code, Address(input), inputSize, Address(output),
                                     outputSize, Address(bytesReturned), Address(overlapped)});
    call.result = platform.passResult;
    // Set on success too, so a test can check that the bridge hands on the last error unchanged.
    platform.lastError = platform.passError;
    return static_cast<Bool>(platform.passResult);
}

Bool ReadFile(Handle file, void *buffer, std::uint32_t count, std::uint32_t *read, void *overlapped)
{
    fake::Record(Fn::ReadFile, {Address(file), Address(buffer), count,
                                                   Address(read), Address(overlapped)});
    std::size_t index = platform.calls.size() - 1;
    // Cleared before the failure check, so a failed read reports no bytes.
    if (read) *read = 0;
    if (platform.ConsumeFailure(Fn::ReadFile)) return 0;
    // Bytes already waiting go first, and the front arrival is used only once they are gone. With
    // both empty the source is the empty waiting buffer, and the read succeeds with zero bytes,
    // like a timeout.
    fake::Bytes &source = !platform.waiting.empty() || platform.arrivals.empty()
                              ? platform.waiting
                              : platform.arrivals.front();
    std::uint32_t taken = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(source.size()));
    if (taken) std::memcpy(buffer, source.data(), taken);
    // Copied before the erase below, which destroys the source bytes.
    fake::Bytes delivered(source.begin(), source.begin() + taken);
    bool fromArrivals = &source != &platform.waiting;
    source.erase(source.begin(), source.begin() + taken);
    // An arrival stays queued until it is drained: five bytes read two at a time come as 2, 2 and
    // 1, and the third read removes it. An empty arrival is removed by the one read that it ends.
    if (fromArrivals && source.empty()) platform.arrivals.pop_front();
    if (read) *read = taken;
    platform.calls[index].bytes = delivered;
    platform.calls[index].result = 1;
    return 1;
}

Bool WriteFile(Handle file, const void *buffer, std::uint32_t count, std::uint32_t *written,
               void *overlapped)
{
    fake::Record(Fn::WriteFile, {Address(file), Address(buffer), count,
                                                    Address(written), Address(overlapped)});
    std::size_t index = platform.calls.size() - 1;
    if (written) *written = 0;
    if (platform.ConsumeFailure(Fn::WriteFile, platform.openFiles.count(Address(file)) != 0)) return 0;
    auto bytes = static_cast<const std::uint8_t *>(buffer);
    auto file_it = platform.openFiles.find(Address(file));
    // A log write is appended whole, not subject to writeLimit. Any handle that is not an open
    // file is treated as a port.
    if (file_it != platform.openFiles.end()) {
        platform.files[file_it->second].append(reinterpret_cast<const char *>(bytes), count);
        if (written) *written = count;
        platform.calls[index].result = 1;
        return 1;
    }
    // A short write still succeeds: with a limit of 4, a 6-byte frame reports 4 written, and both
    // the record and onWrite see just those 4.
    std::uint32_t out = std::min(count, platform.writeLimit);
    fake::Bytes frame(bytes, bytes + out);
    platform.calls[index].bytes = frame;
    platform.calls[index].result = 1;
    if (written) *written = out;
    // Runs after the count and record are complete, so the arrivals it queues are there for the
    // next read.
    if (platform.onWrite) platform.onWrite(frame);
    return 1;
}

// Declares a local named call and may return from the enclosing function, so it fits once per
// body. On a scripted failure the recorded result stays 0.
#define SIMPLE_PORT_CALL(name, ...)                                 \
    fake::Call &call = fake::Record(Fn::name, {__VA_ARGS__});       \
    if (platform.ConsumeFailure(Fn::name)) return 0;                \
    call.result = 1;

Bool SetupComm(Handle port, std::uint32_t inputQueue, std::uint32_t outputQueue)
{
    SIMPLE_PORT_CALL(SetupComm, Address(port), inputQueue, outputQueue)
    return 1;
}

Bool PurgeComm(Handle port, std::uint32_t flags)
{
    // A failed purge returns here and keeps the bytes. A successful one drops only waiting;
    // arrivals stand for bytes still to come and survive.
    SIMPLE_PORT_CALL(PurgeComm, Address(port), flags)
    if (flags & PurgeRxClear) platform.waiting.clear();
    return 1;
}

Bool EscapeCommFunction(Handle port, std::uint32_t function)
{
    SIMPLE_PORT_CALL(EscapeCommFunction, Address(port), function)
    return 1;
}

Bool SetCommState(Handle port, Dcb *dcb)
{
    fake::Call &call = fake::Record(Fn::SetCommState, {Address(port), Address(dcb)});
    // Copied before the failure check, so the record shows the settings even of a refused call;
    // portState changes only on success.
    call.dcb = *dcb;
    if (platform.ConsumeFailure(Fn::SetCommState)) return 0;
    call.result = 1;
    platform.portState = *dcb;
    return 1;
}

Bool GetCommState(Handle port, Dcb *dcb)
{
    fake::Call &call = fake::Record(Fn::GetCommState, {Address(port), Address(dcb)});
    // Records what the caller's buffer held on entry, not the state returned, and a failure leaves
    // that buffer untouched.
    call.dcb = *dcb;
    if (platform.ConsumeFailure(Fn::GetCommState)) return 0;
    call.result = 1;
    *dcb = platform.portState;
    return 1;
}

Bool SetCommTimeouts(Handle port, CommTimeouts *timeouts)
{
    fake::Call &call = fake::Record(Fn::SetCommTimeouts, {Address(port), Address(timeouts)});
    call.timeouts = *timeouts;
    if (platform.ConsumeFailure(Fn::SetCommTimeouts)) return 0;
    call.result = 1;
    return 1;
}

std::uint32_t GetEnvironmentVariableA(const char *name, char *buffer, std::uint32_t size)
{
    fake::Call &call = fake::Record(Fn::GetEnvironmentVariableA, {Address(name), Address(buffer), size});
    call.text = name;
    if (platform.ConsumeFailure(Fn::GetEnvironmentVariableA)) return 0;
    auto it = platform.environment.find(name);
    if (it == platform.environment.end()) {
        platform.lastError = 203; // ERROR_ENVVAR_NOT_FOUND
        return 0;
    }
    std::uint32_t length = static_cast<std::uint32_t>(it->second.size());
    // A short buffer is left untouched and the result includes the terminator; on success it does
    // not. A 5-character value returns 6 for size 5, and 5 for size 6.
    if (length + 1 > size) return call.result = length + 1;
    std::memcpy(buffer, it->second.c_str(), length + 1);
    return call.result = length;
}

std::uint32_t GetTempPathA(std::uint32_t size, char *buffer)
{
    fake::Call &call = fake::Record(Fn::GetTempPathA, {size, Address(buffer)});
    if (platform.ConsumeFailure(Fn::GetTempPathA)) return 0;
    std::uint32_t length = static_cast<std::uint32_t>(platform.tempPath.size());
    if (length + 1 > size) return call.result = length + 1;
    std::memcpy(buffer, platform.tempPath.c_str(), length + 1);
    return call.result = length;
}

Bool CreateDirectoryA(const char *path, void *security)
{
    fake::Call &call = fake::Record(Fn::CreateDirectoryA, {Address(path), Address(security)});
    call.text = path;
    if (platform.ConsumeFailure(Fn::CreateDirectoryA)) return 0;
    std::string folder = fake::Normal(path);
    // An existing folder is reported before the parent is looked at. Parents are not created on
    // the way, so a nested path has to be built from the top down.
    if (platform.folders.count(folder)) {
        platform.lastError = fake::ErrorAlreadyExists;
        return 0;
    }
    if (!platform.folders.count(fake::Parent(folder))) {
        platform.lastError = fake::ErrorPathNotFound;
        return 0;
    }
    platform.folders.insert(folder);
    return call.result = 1;
}

Bool GetFileAttributesExA(const char *path, std::uint32_t level, FileAttributeData *data)
{
    fake::Call &call = fake::Record(Fn::GetFileAttributesExA, {Address(path), level, Address(data)});
    call.text = path;
    if (platform.ConsumeFailure(Fn::GetFileAttributesExA)) return 0;
    // Looks only at files, so a folder's path is reported as not found.
    auto it = platform.files.find(fake::Normal(path));
    if (it == platform.files.end()) {
        platform.lastError = fake::ErrorFileNotFound;
        return 0;
    }
    *data = FileAttributeData{};
    data->dwFileAttributes = 0x20;
    std::uint64_t size = it->second.size();
    data->nFileSizeLow = static_cast<std::uint32_t>(size);
    data->nFileSizeHigh = static_cast<std::uint32_t>(size >> 32);
    return call.result = 1;
}

Bool MoveFileExA(const char *from, const char *to, std::uint32_t flags)
{
    fake::Call &call = fake::Record(Fn::MoveFileExA, {Address(from), Address(to), flags});
    call.text = from;
    call.text2 = to;
    if (platform.ConsumeFailure(Fn::MoveFileExA)) return 0;
    auto source = platform.files.find(fake::Normal(from));
    if (source == platform.files.end()) {
        platform.lastError = fake::ErrorFileNotFound;
        return 0;
    }
    std::string target = fake::Normal(to);
    if (platform.files.count(target) && !(flags & MoveFileReplaceExisting)) {
        platform.lastError = fake::ErrorAlreadyExists;
        return 0;
    }
    // Inserting the target does not invalidate the source iterator of a map, so the contents can
    // be moved straight across before the old name is erased.
    platform.files[target] = std::move(source->second);
    platform.files.erase(fake::Normal(from));
    return call.result = 1;
}

std::uint32_t GetTickCount()
{
    fake::Record(Fn::GetTickCount, {});
    // Returns the value and then advances it, so successive calls give 1000, 1001 and so on, and
    // times in the log are predictable.
    return platform.tick++;
}

std::uint32_t GetCurrentProcessId()
{
    fake::Record(Fn::GetCurrentProcessId, {});
    return platform.processId;
}

std::uint32_t GetLastError()
{
    fake::Call &call = fake::Record(Fn::GetLastError, {});
    // Reading does not clear the error. Many successful calls leave it alone too, so it can come
    // from an earlier call.
    return call.result = platform.lastError;
}

void SetLastError(std::uint32_t error)
{
    fake::Record(Fn::SetLastError, {error});
    platform.lastError = error;
}

Bool InitOnceExecuteOnce(InitOnce *once, InitOnceCallback callback, void *parameter, void **context)
{
    // No reference to the record is kept, because the callback may make calls that grow the
    // vector. The zero holds the place of the callback argument.
    fake::Record(Fn::InitOnceExecuteOnce, {Address(once), 0, Address(parameter), Address(context)});
    if (once->state == nullptr) {
        callback(once, parameter, context);
        // A non-null state marks the work as done, so later calls with the same once skip the
        // callback.
        once->state = reinterpret_cast<void *>(1);
    }
    return 1;
}

} // namespace harlune::win32
