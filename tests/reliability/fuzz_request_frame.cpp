// Coverage-guided fuzzing of the bridge's three entry points over the recording
// fake. One input is a little program: device opens and closes, and requests with
// the caller's records, the radio's answers and the calls that fail, all taken
// from the input bytes.
//
// The caller model. The client libraries own valid buffers: every record and
// every buffer a record points to is a heap block exactly as large as the
// record or frame the input claims, so the sanitizer catches any access past
// what the caller really passed. The caller decides:
//   - a record address is null, or a full record of its type;
//   - the open request's input may be shorter than its record (input size and
//     block length agree), which the bridge must notice without reading it;
//   - a buffer the request does not use is a block of zero bytes;
//   - a frame's block holds exactly the frame its header describes;
//   - a reply buffer holds the longest frame the bridge may receive.
// After every call the harness checks what the bridge promises its caller: a
// status from the bridge's own set that agrees with the BOOL result, the
// bytes-returned count, the port bound or closed as the request left it, no
// port or log handle left behind, and whole log lines framed by "ioctl" and
// "result".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device.h"
#include "exports.h"
#include "fake_platform.h"
#include "handlers.h"
#include "log.h"
#include "requests.h"
#include "status.h"

using fake::Bytes;
using fake::Fn;
using namespace harlune;

namespace {

constexpr std::uint32_t LongestReceivedFrame = 65535;
constexpr std::uint8_t Unwritten = 0xA5;

// Reads the program from the front of the input; past its end every read is 0.
class Program {
public:
    Program(const std::uint8_t *data, std::size_t size) : data(data), size(size) {}
    bool Done() const { return position >= size; }
    std::uint8_t Byte() { return position < size ? data[position++] : 0; }
    std::uint32_t Word()
    {
        std::uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8) value |= static_cast<std::uint32_t>(Byte()) << shift;
        return value;
    }
    Bytes Take(std::size_t count)
    {
        Bytes out;
        while (count-- > 0 && !Done()) out.push_back(Byte());
        return out;
    }

private:
    const std::uint8_t *data;
    std::size_t size;
    std::size_t position = 0;
};

[[noreturn]] void Finding(const char *what, std::uint32_t a = 0, std::uint32_t b = 0)
{
    std::fprintf(stderr, "FINDING: %s (%08x %08x)\n", what, a, b);
    std::abort();
}

// A heap block of exactly size bytes, so that any access past it is caught.
struct Block {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    explicit Block(std::size_t length) : bytes(new std::uint8_t[length]), size(length)
    {
        std::memset(bytes.get(), Unwritten, length);
    }
    void *get() { return bytes.get(); }
};

// The caller's blocks of one request; they live until the request has returned.
struct CallerMemory {
    std::vector<std::unique_ptr<Block>> blocks;
    template <typename Record> Record *Make()
    {
        blocks.push_back(std::make_unique<Block>(sizeof(Record)));
        return static_cast<Record *>(blocks.back()->get());
    }
    void *Raw(std::size_t length)
    {
        blocks.push_back(std::make_unique<Block>(length));
        return blocks.back()->get();
    }
};

bool IsBridgeStatus(std::uint32_t value)
{
    switch (value) {
    case ERROR_SUCCESS: case ERROR_TOO_MANY_OPEN_FILES: case ERROR_INVALID_DATA:
    case ERROR_NOT_SUPPORTED: case ERROR_INVALID_PARAMETER: case OpenFailure: case PortClosed:
    case AckInvalid: case EchoMismatch: case AckMissing: case EchoMissing: case ReadIncomplete:
    case ReadFailure: case FrameTooLong: case ConfigFailure: case WriteFailure:
        return true;
    default:
        return false;
    }
}

// Statuses after which the port must have been closed.
bool ClosesPort(std::uint32_t status)
{
    return status == ReadFailure || status == WriteFailure;
}

Handle SlotHandle(std::uint32_t index)
{
    if (index < DeviceSlotCount) return &deviceTable[index];
    return reinterpret_cast<Handle>(static_cast<std::uintptr_t>(0x5150));
}

TimingRecord *MakeTiming(Program &program, CallerMemory &memory)
{
    if (program.Byte() % 3 == 0) return nullptr;
    auto *timing = memory.Make<TimingRecord>();
    timing->unused = program.Word();
    // Small values keep the radio's timing plausible; large ones test the caps.
    std::uint8_t scale = program.Byte();
    timing->fixedTimeout = scale & 1 ? program.Word() : program.Byte();
    timing->initialTimeout = scale & 2 ? program.Word() : program.Byte();
    timing->perByteTimeout = scale & 4 ? program.Word() : program.Byte() % 16;
    return timing;
}

SerialConfigRecord *MakeConfig(Program &program, CallerMemory &memory)
{
    std::uint8_t mode = program.Byte() % 4;
    if (mode == 0) return nullptr;
    auto *record = memory.Make<SerialConfigRecord>();
    record->dcb = nullptr;
    if (mode == 1) return record;
    record->dcb = memory.Make<Dcb>();
    record->dcb->BaudRate = program.Word();
    return record;
}

// A frame of exactly the length its header claims; the body comes from the
// input where it has bytes, else a pattern.
const std::uint8_t *MakeFrame(Program &program, CallerMemory &memory, Bytes &copy)
{
    std::uint8_t header[4] = {program.Byte(), program.Byte(), program.Byte(), program.Byte()};
    std::uint32_t length = FrameLength(header);
    auto *frame = static_cast<std::uint8_t *>(memory.Raw(length));
    std::uint32_t headerBytes = std::min<std::uint32_t>(length, 4);
    std::memcpy(frame, header, headerBytes);
    Bytes body = program.Take(std::min<std::uint32_t>(length - headerBytes, 32));
    for (std::uint32_t i = headerBytes; i < length; ++i)
        frame[i] = i - headerBytes < body.size() ? body[i - headerBytes] : static_cast<std::uint8_t>(i * 7);
    copy.assign(frame, frame + length);
    return frame;
}

// What the radio does with the next frame written, and what already waits.
void ScriptRadio(Program &program)
{
    fake::Platform &platform = fake::platform;
    std::uint8_t script = program.Byte();
    if (script & 0x80) platform.waiting = program.Take(program.Byte() % 5);
    int echo = script & 3;         // 0 exact, 1 one byte changed, 2 cut short, 3 none
    int ack = (script >> 2) & 3;   // 0 and 1 the acknowledgement, 2 another byte, 3 none
    int reply = (script >> 4) & 7; // the reply's form
    std::uint8_t other = program.Byte();
    std::uint8_t cut = program.Byte();
    Bytes replyBytes;
    switch (reply) {
    case 0: break;
    case 1: case 2: replyBytes = program.Take(program.Byte() % 24 + 1); break;
    default: {
        // A well-formed reply, possibly long, possibly cut short.
        std::uint8_t first = program.Byte();
        std::uint16_t body = static_cast<std::uint16_t>(program.Byte() | (program.Byte() << 8));
        if ((first & 0x0F) == 0x0F) {
            replyBytes.push_back(first);
            if ((first >> 4) == 0xF) replyBytes.push_back(program.Byte());
            replyBytes.push_back(static_cast<std::uint8_t>(body >> 8));
            replyBytes.push_back(static_cast<std::uint8_t>(body));
        } else {
            replyBytes.push_back(first);
            body = first & 0x0F;
        }
        replyBytes.resize(replyBytes.size() + body, 0x3C);
        if (reply == 7 && !replyBytes.empty()) replyBytes.resize(cut % replyBytes.size());
        break;
    }
    }
    // A byte already on its way: the answer to an open that waits for one, or a
    // late byte from an earlier exchange that meets the next frame's echo.
    if (script & 0x40) platform.arrivals.push_back(Bytes{ack < 2 ? Acknowledgement : other});
    bool split = other & 1; // deliver the reply one wait per byte
    platform.onWrite = [echo, ack, other, cut, replyBytes, split](const Bytes &frame) {
        fake::Platform &p = fake::platform;
        Bytes echoed = frame;
        if (echo == 1 && !echoed.empty()) echoed[cut % echoed.size()] ^= other | 1;
        if (echo == 2) echoed.resize(echoed.empty() ? 0 : cut % echoed.size());
        if (echo != 3 && !echoed.empty()) p.arrivals.push_back(echoed);
        if (ack < 2) p.arrivals.push_back(Bytes{Acknowledgement});
        if (ack == 2) p.arrivals.push_back(Bytes{static_cast<std::uint8_t>(other == Acknowledgement ? 0x06 : other)});
        if (replyBytes.empty()) return;
        if (split && replyBytes.size() <= 64) {
            for (std::uint8_t byte : replyBytes) p.arrivals.push_back(Bytes{byte});
        } else {
            p.arrivals.push_back(replyBytes);
        }
    };
}

const Fn serial[] = {Fn::CreateFileA, Fn::ReadFile, Fn::WriteFile, Fn::SetupComm,
                     Fn::PurgeComm, Fn::EscapeCommFunction, Fn::SetCommState,
                     Fn::GetCommState, Fn::SetCommTimeouts, Fn::CloseHandle};
constexpr int MostFaults = 3;
constexpr int LatestOccurrence = 4;

// Calls that fail during the next request.
bool InjectFaults(Program &program)
{
    std::uint8_t count = program.Byte();
    bool logFaults = false;
    for (int i = 0; i < (count & 3) % (MostFaults + 1); ++i) {
        std::uint8_t pick = program.Byte();
        bool logFile = pick & 0x80;
        Fn fn = serial[(pick & 0x7F) % (sizeof serial / sizeof serial[0])];
        if (logFile && fn != Fn::CreateFileA && fn != Fn::WriteFile && fn != Fn::CloseHandle) logFile = false;
        logFaults = logFaults || logFile;
        fake::platform.Fail(fn, program.Word(), program.Byte() % LatestOccurrence + 1, logFile);
    }
    if (count & 4) fake::platform.writeLimit = program.Byte();
    return logFaults;
}

std::uint32_t PickCode(Program &program)
{
    std::uint8_t pick = program.Byte();
    std::uint32_t k = pick % 10;
    if (pick < 200) return OpenPortCode + 4 * k;
    if (pick < 240) return OpenPortCode + 4 * k + 1 + pick % 3;
    return program.Word();
}

const char *LogPathIn()
{
    static std::string path;
    for (const auto &file : fake::platform.files) {
        if (file.first.size() >= 10 && file.first.compare(file.first.size() - 10, 10, "bridge.log") == 0) {
            path = file.first;
            return path.c_str();
        }
    }
    return nullptr;
}

struct LogLine {
    std::string tag;
    std::uint32_t value1, value2;
};

// Every line whole: "<tick> pid=<pid> <tag> <8 hex> <8 hex>\r\n".
std::vector<LogLine> ParseLog(const std::string &text)
{
    std::vector<LogLine> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) Finding("log line without its line end", static_cast<std::uint32_t>(start));
        std::string line = text.substr(start, end - start);
        unsigned long tick, pid, value1, value2;
        char tag[64];
        int used = 0;
        if (std::sscanf(line.c_str(), "%lu pid=%lu %63s %8lx %8lx%n", &tick, &pid, tag, &value1, &value2, &used) != 5 ||
            used != static_cast<int>(line.size()) || line.size() < 24 ||
            line.compare(line.size() - 18, 1, " ") != 0 || line.compare(line.size() - 9, 1, " ") != 0)
            Finding("malformed log line", static_cast<std::uint32_t>(start));
        for (const char *c = tag; *c; ++c)
            if (!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '-' || *c == 'N'))
                Finding("log tag with a strange character", static_cast<std::uint8_t>(*c));
        lines.push_back({tag, static_cast<std::uint32_t>(value1), static_cast<std::uint32_t>(value2)});
        start = end + 2;
    }
    return lines;
}

// The bridge's work is done: every port the fake handed out is either bound to a
// slot or has been given back, and no log file is held open. released holds the
// handles the bridge has closed (whatever the close returned) and the files the
// caller opened itself.
void CheckHandles(const std::set<std::uint32_t> &closeCalls)
{
    fake::Platform &platform = fake::platform;
    std::set<std::uint32_t> bound;
    for (const DeviceSlot &slot : deviceTable) {
        if (slot.portHandle == nullptr || slot.portHandle == InvalidHandle) continue;
        std::uint32_t port = fake::Address(slot.portHandle);
        if (!platform.portsEverOpened.count(port)) Finding("slot holds a handle the system never gave", port);
        if (!bound.insert(port).second) Finding("two slots hold one port", port);
        if (!platform.openPorts.count(port)) Finding("slot holds a port that was closed", port);
    }
    for (std::uint32_t port : platform.openPorts)
        if (!bound.count(port) && !closeCalls.count(port)) Finding("port handle leaked", port);
    for (const auto &file : platform.openFiles)
        if (!closeCalls.count(file.first)) Finding("log handle leaked", file.first);
}

// One request on a device handle, with the caller's records built from the input.
void RunRequest(Program &program, std::set<std::uint32_t> &closeCalls)
{
    fake::Platform &platform = fake::platform;
    std::uint32_t index = program.Byte() % (DeviceSlotCount + 1);
    Handle device = SlotHandle(index);
    std::uint32_t code = PickCode(program);
    std::uint8_t layout = program.Byte();

    CallerMemory memory;
    void *input = nullptr;
    void *output = nullptr;
    std::uint32_t inputSize = program.Byte();
    Bytes frameCopy;
    std::uint8_t *replyBuffer = nullptr;
    std::uint32_t *versionOut = nullptr;
    bool recordsPresent = true;

    switch (code) {
    case OpenPortCode:
        if (layout & 1) {
            if (layout & 2) {
                inputSize = sizeof(OpenPortRequest) + inputSize % 8;
            } else {
                inputSize %= sizeof(OpenPortRequest);
            }
            input = memory.Raw(inputSize);
            if (inputSize >= sizeof(OpenPortRequest)) {
                auto *request = static_cast<OpenPortRequest *>(input);
                static const char *const names[] = {"COM4", "COM12", "", "COM123456", "COM7"};
                std::uint8_t name = program.Byte();
                std::memset(request->portName, 0, sizeof request->portName);
                const char *chosen = names[name % 5];
                std::memcpy(request->portName, chosen, std::min<std::size_t>(std::strlen(chosen), 8));
                request->flags = program.Byte() & 0x0F;
                request->config = MakeConfig(program, memory);
                request->timing = MakeTiming(program, memory);
            }
        }
        break;
    case BroadcastCode:
    case RequestCode:
        if (layout & 1) {
            auto *request = memory.Make<FrameRequest>();
            request->frame = layout & 2 ? MakeFrame(program, memory, frameCopy) : nullptr;
            request->timing = MakeTiming(program, memory);
            input = request;
            recordsPresent = request->frame != nullptr;
        } else {
            recordsPresent = false;
        }
        if (code == RequestCode) {
            if (layout & 4) {
                auto *reply = memory.Make<ReplyRecord>();
                reply->buffer = nullptr;
                if (layout & 8) reply->buffer = replyBuffer = static_cast<std::uint8_t *>(memory.Raw(LongestReceivedFrame));
                output = reply;
            }
            recordsPresent = recordsPresent && replyBuffer != nullptr;
        }
        break;
    case SetConfigurationCode:
        input = MakeConfig(program, memory);
        break;
    case GetConfigurationCode:
        output = MakeConfig(program, memory);
        break;
    case ReadCode:
        if (layout & 4) {
            auto *reply = memory.Make<ReplyRecord>();
            reply->buffer = nullptr;
            if (layout & 8) reply->buffer = replyBuffer = static_cast<std::uint8_t *>(memory.Raw(LongestReceivedFrame));
            output = reply;
        }
        recordsPresent = replyBuffer != nullptr;
        break;
    case QueueSizeCode:
        if (layout & 1) {
            auto *request = memory.Make<QueueSizeRequest>();
            request->inputQueue = program.Word();
            request->outputQueue = program.Word();
            input = request;
        }
        break;
    case VersionCode:
        if (layout & 4) output = versionOut = static_cast<std::uint32_t *>(memory.Raw(4));
        break;
    default:
        break;
    }
    // Buffers the request does not use: nothing, or a block of no bytes.
    bool usesInput = code == OpenPortCode || code == BroadcastCode || code == RequestCode ||
                     code == SetConfigurationCode || code == QueueSizeCode;
    bool usesOutput = code == RequestCode || code == GetConfigurationCode || code == ReadCode ||
                      code == VersionCode;
    if (!usesInput && (layout & 0x10)) input = memory.Raw(0);
    if (!usesOutput && (layout & 0x20)) output = memory.Raw(0);

    ScriptRadio(program);
    bool logFaults = InjectFaults(program);

    DeviceSlot *slot = LookupDeviceSlot(device);
    bool hadPort = slot && slot->portHandle != InvalidHandle;
    std::uint32_t flagsBefore = slot ? slot->openFlags : 0;
    Handle portBefore = slot ? slot->portHandle : nullptr;
    const char *logPath = LogPathIn();
    std::size_t logBefore = logPath ? platform.files[logPath].size() : 0;

    std::uint32_t bytesReturned = 0xFFFFFFFFu;
    std::uint32_t *returned = layout & 0x40 ? nullptr : &bytesReturned;
    platform.lastError = 0xDEADBEEF;
    Bool ok = BridgeDeviceIoControl(device, code, input, inputSize, output, program.Byte(), returned,
                                    layout & 0x80 ? memory.Raw(0) : nullptr);
    std::uint32_t status = platform.lastError;

    for (const fake::Call &call : platform.calls)
        if (call.fn == Fn::CloseHandle) closeCalls.insert(call.args[0]);
    platform.calls.clear();
    platform.ClearFailures(); // faults the request did not reach end with it
    platform.onWrite = nullptr;
    platform.writeLimit = 0xFFFFFFFFu;
    platform.arrivals.clear();

    if (slot == nullptr) {
        // Not a bridge handle: the system's call, with its own result.
        if (status != platform.passError || ok != static_cast<Bool>(platform.passResult))
            Finding("foreign handle not passed on", status);
        CheckHandles(closeCalls);
        return;
    }
    if (!IsBridgeStatus(status)) Finding("status outside the bridge's set", code, status);
    if ((ok != 0) != (status == ERROR_SUCCESS)) Finding("result disagrees with the status", code, status);
    if (returned != nullptr) {
        std::uint32_t expected = code == VersionCode && status == ERROR_SUCCESS ? 4 : 0;
        if (bytesReturned != expected) Finding("bytes-returned count", code, bytesReturned);
    }
    if (code == VersionCode && status == ERROR_SUCCESS && *versionOut != InterfaceVersion)
        Finding("version answer", *versionOut);

    // Port state as the request's rules leave it.
    bool hasPort = slot->portHandle != InvalidHandle;
    if (slot->portHandle == nullptr) Finding("request freed its slot", code);
    if (ClosesPort(status) && hasPort) Finding("port kept after a native failure", code, status);
    bool portRequest = code == BroadcastCode || code == RequestCode || code == SetConfigurationCode ||
                       code == GetConfigurationCode || code == ReadCode || code == QueueSizeCode;
    if (!hadPort && portRequest) {
        bool nullRecord = !recordsPresent && (code == BroadcastCode || code == RequestCode || code == ReadCode);
        std::uint32_t expected = nullRecord ? ERROR_INVALID_PARAMETER : PortClosed;
        if (status != expected) Finding("request on a closed port", code, status);
    }
    if (code == OpenPortCode && status == ERROR_INVALID_PARAMETER &&
        (slot->portHandle != portBefore || slot->openFlags != flagsBefore))
        Finding("refused open changed the slot", code);
    if (code == OpenPortCode && status == ERROR_SUCCESS && !hasPort) Finding("open succeeded without a port");
    if (code == ClosePortCode && hasPort) Finding("port open after close", code);
    if (code == VersionCode && slot->portHandle != portBefore) Finding("version request touched the port");
    if (status == ERROR_NOT_SUPPORTED && slot->portHandle != portBefore) Finding("unsupported code touched the port");
    if (code == ClosePortCode && status != ERROR_SUCCESS) Finding("close request failed", status);

    // The frame as the caller passed it is the frame that went out, and the
    // bridge wrote nothing into the caller's frame.
    if (!frameCopy.empty() && std::memcmp(frameCopy.data(), static_cast<FrameRequest *>(input)->frame, frameCopy.size()) != 0)
        Finding("caller's frame changed", code);

    // A reply buffer holds one frame at most: nothing past the frame's length
    // (or past the four header bytes of a frame too long to take).
    if (replyBuffer != nullptr) {
        std::uint8_t header[4];
        std::memcpy(header, replyBuffer, 4);
        std::uint32_t limit = std::max<std::uint32_t>(4, FrameLength(header));
        if (status == ERROR_INVALID_DATA) limit = 4;
        if (status == ERROR_SUCCESS && limit > LongestReceivedFrame) Finding("accepted reply too long", limit);
        for (std::uint32_t i = std::min(limit, LongestReceivedFrame); i < LongestReceivedFrame; ++i)
            if (replyBuffer[i] != Unwritten) Finding("reply written past its frame", i, limit);
    }

    // The log: every line whole; the request's lines framed by "ioctl" and
    // "result" unless a log-file call was made to fail.
    logPath = LogPathIn();
    if (logPath != nullptr) {
        const std::string &text = platform.files[logPath];
        if (text.size() < logBefore) Finding("log shrank");
        std::vector<LogLine> lines = ParseLog(text.substr(logBefore));
        if (!logFaults) {
            if (lines.size() < 2) Finding("request without its two log lines", code);
            if (lines.front().tag != "ioctl" || lines.front().value1 != code || lines.front().value2 != inputSize)
                Finding("first line is not the request's ioctl line", code);
            if (lines.back().tag != "result" || lines.back().value1 != code || lines.back().value2 != status)
                Finding("last line is not the request's result line", code, status);
            for (std::size_t i = 1; i + 1 < lines.size(); ++i)
                if (lines[i].tag == "ioctl" || lines[i].tag == "result") Finding("frame line inside a request");
        }
    }
    CheckHandles(closeCalls);
}

void Environment(std::uint8_t choice)
{
    fake::Platform &platform = fake::platform;
    switch (choice % 8) {
    case 0: platform.environment.erase("LOCALAPPDATA"); break;
    case 1: case 2: {
        // Roots of 180 and 181 characters: the longest that logs, and one more.
        std::string root = "C:\\" + std::string(choice % 8 == 1 ? 177 : 178, 'x');
        platform.environment["LOCALAPPDATA"] = root;
        platform.folders.insert(root);
        break;
    }
    case 3: platform.files[fake::Normal("C:\\Users\\tech\\AppData\\Local\\Morvask\\Harlune Bridge\\bridge.log")] = std::string(0x500001, 'z');
            platform.folders.insert("C:\\Users\\tech\\AppData\\Local\\Morvask");
            platform.folders.insert("C:\\Users\\tech\\AppData\\Local\\Morvask\\Harlune Bridge");
            break;
    default: break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fake::platform.Reset();
    // Names the system does not know, such as the port path of an empty port
    // name, fail to open as they do on Windows.
    fake::platform.passHandle = 0xFFFFFFFFu;
    fake::platform.passError = 2;
    ResetDeviceTableForTests();
    ResetLogForTests();
    Program program(data, size);
    Environment(program.Byte());
    std::set<std::uint32_t> closeCalls;

    static const char *const names[] = {"\\\\.\\Commsbep", "\\\\.\\VCOMSBEP.VXD", "\\\\.\\Commsbep ",
                                        "Commsbep", "C:\\other.txt", nullptr};
    for (int step = 0; step < 64 && !program.Done(); ++step) {
        std::uint8_t op = program.Byte();
        switch (op % 8) {
        case 0: {
            const char *name = names[program.Byte() % 6];
            std::uint32_t taken = 0;
            for (const DeviceSlot &slot : deviceTable) taken += slot.portHandle != nullptr;
            Handle handle = BridgeCreateFileA(name, 0xC0000000u, 0, nullptr, 3, 0, nullptr);
            bool device = name == names[0] || name == names[1];
            if (device && taken == DeviceSlotCount &&
                (handle != InvalidHandle || fake::platform.lastError != ERROR_TOO_MANY_OPEN_FILES))
                Finding("seventeenth device handle", taken);
            // A file of the caller's own is the caller's to close.
            if (!device && handle != InvalidHandle) closeCalls.insert(fake::Address(handle));
            if (device && taken < DeviceSlotCount) {
                DeviceSlot *slot = LookupDeviceSlot(handle);
                if (slot == nullptr || slot->portHandle != InvalidHandle || slot->openFlags != 0)
                    Finding("device handle not a fresh slot", taken);
                if (slot != &deviceTable[0] && slot[-1].portHandle == nullptr) Finding("not the lowest free slot");
            }
            break;
        }
        case 1: {
            Handle handle = SlotHandle(program.Byte() % (DeviceSlotCount + 1));
            bool bridge = LookupDeviceSlot(handle) != nullptr;
            Bool ok = BridgeCloseHandle(handle);
            if (bridge && (!ok || LookupDeviceSlot(handle) != nullptr)) Finding("device handle not freed");
            for (const fake::Call &call : fake::platform.calls)
                if (call.fn == Fn::CloseHandle) closeCalls.insert(call.args[0]);
            fake::platform.calls.clear();
            CheckHandles(closeCalls);
            break;
        }
        default:
            RunRequest(program, closeCalls);
            break;
        }
    }
    return 0;
}
