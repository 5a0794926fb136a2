/*
 * Drives the bridge's exported calls against the global fake platform and reads back what they
 * did. Each test starts from a reset fake, device table and log; a request then goes through Ioctl
 * with preset marker values, and its effects are read from the Outcome, the parsed log and the
 * fake's recorded calls. Caller holds the request records and points input and output at the ones
 * a code needs, so For must run before the request is sent. Mark separates set-up traffic from the
 * traffic under test.
 */
#include "bridge_test.h"

#include <cstring>
#include <regex>
#include <sstream>

namespace bridgetest {

const char *const LogFolder = "C:\\Users\\tech\\AppData\\Local\\Morvask\\Harlune Bridge";
const char *const LogPath = "C:\\Users\\tech\\AppData\\Local\\Morvask\\Harlune Bridge\\bridge.log";

void PrintTo(const LogLine &line, std::ostream *out)
{
    *out << '"' << line.tag << "\" " << std::hex << line.value1 << ' ' << line.value2;
}

// Goes through uintptr_t so that the 32-bit value is zero-extended where pointers are wider.
Handle AsHandle(std::uint32_t value)
{
    return reinterpret_cast<Handle>(static_cast<std::uintptr_t>(value));
}

void BridgeTest::SetUp()
{
    fake::platform.Reset();
    harlune::ResetDeviceTableForTests();
    harlune::ResetLogForTests();
}

Handle BridgeTest::OpenDevice(const char *name)
{
    return BridgeCreateFileA(name, 0xC0000000u, 0, nullptr, 3, 0, nullptr);
}

Outcome BridgeTest::Ioctl(Handle device, std::uint32_t code, void *input, std::uint32_t inputSize,
                          void *output, std::uint32_t outputSize, std::uint32_t fill)
{
    Outcome outcome{};
    outcome.bytesReturned = fill;
    // The markers show whether the bridge wrote a value at all: a last error still equal to
    // Sentinel, or a count still equal to fill, was left alone.
    fake::platform.lastError = Sentinel;
    outcome.ok = BridgeDeviceIoControl(device, code, input, inputSize, output, outputSize,
                                       &outcome.bytesReturned, nullptr);
    outcome.lastError = fake::platform.lastError;
    return outcome;
}

std::vector<LogLine> BridgeTest::Log(const std::string &path)
{
    static const std::regex form("([0-9]+) pid=([0-9]+) ([A-Za-z0-9-]+) ([0-9a-f]{8}) ([0-9a-f]{8})");
    std::vector<LogLine> lines;
    // The fake keys its files by folded path, so the lookup must fold too. A log that was not
    // created gives an empty list, the same as an empty log.
    auto file = fake::platform.files.find(fake::Normal(path));
    if (file == fake::platform.files.end()) return lines;
    const std::string &text = file->second;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        // EXPECT rather than ASSERT, because ASSERT needs a void function; the break below then
        // stops at the unfinished line.
        EXPECT_NE(end, std::string::npos) << "line without CR LF at the end of the log";
        if (end == std::string::npos) break;
        std::string line = text.substr(start, end - start);
        std::smatch match;
        EXPECT_TRUE(std::regex_match(line, match, form)) << "malformed log line: " << line;
        // Six is the whole match plus the five groups. A malformed line has already failed the
        // test and is left out of the result.
        if (match.size() == 6)
            lines.push_back({match[3], static_cast<std::uint32_t>(std::stoul(match[4], nullptr, 16)),
                             static_cast<std::uint32_t>(std::stoul(match[5], nullptr, 16))});
        start = end + 2;
    }
    return lines;
}

void BridgeTest::Mark()
{
    // Empties the contents but keeps the entries, so a log that existed still exists, with size
    // zero, for the next call.
    for (auto &file : fake::platform.files) file.second.clear();
    fake::platform.calls.clear();
}

Caller::Caller()
{
    std::memset(&dcb, 0xFF, sizeof dcb);
    dcb.BaudRate = 9600;
    std::memset(&config, 0, sizeof config);
    config.dcb = &dcb;
    timing = {0, 100, 500, 10};
    std::memset(&open, 0, sizeof open);
    // Copies four characters and no terminator; whatever follows them in portName is zero from the
    // memset.
    std::memcpy(open.portName, "COM4", 4);
    open.config = &config;
    open.timing = nullptr;
    frame = {0x05, 0x12, 0x34, 0x56, 0x78, 0x9A};
    frameRequest = {frame.data(), nullptr};
    // The filler makes bytes that the bridge did not write recognisable.
    reply.assign(65536 + 16, 0xEE);
    replyRecord = {reply.data()};
    std::memset(&queues, 0, sizeof queues);
    queues.inputQueue = 8192;
    queues.outputQueue = 2048;
    std::memset(&readBack, 0xFF, sizeof readBack);
    std::memset(&readBackRecord, 0, sizeof readBackRecord);
    readBackRecord.dcb = &readBack;
    version = 0xFFFFFFFF;
    input = output = nullptr;
    inputSize = 0;
}

void Caller::For(std::uint32_t code)
{
    input = output = nullptr;
    inputSize = 0;
    switch (code) {
    case harlune::OpenPortCode:
        input = &open;
        inputSize = sizeof open;
        break;
    case harlune::BroadcastCode:
        // Taken again for each request, because a test that changes frame may have moved its
        // storage since the constructor ran.
        frameRequest.frame = frame.data();
        input = &frameRequest;
        inputSize = sizeof frameRequest;
        break;
    case harlune::RequestCode:
        frameRequest.frame = frame.data();
        input = &frameRequest;
        inputSize = sizeof frameRequest;
        output = &replyRecord;
        break;
    case harlune::SetConfigurationCode:
        input = &config;
        inputSize = sizeof config;
        break;
    case harlune::GetConfigurationCode:
        output = &readBackRecord;
        break;
    case harlune::ReadCode:
        output = &replyRecord;
        break;
    case harlune::QueueSizeCode:
        input = &queues;
        inputSize = sizeof queues;
        break;
    case harlune::VersionCode:
        output = &version;
        break;
    default:
        break;
    }
}

void PortTest::SetUp()
{
    BridgeTest::SetUp();
    device = OpenDevice();
    // Comes last so that the calls made by opening the device do not count in the test.
    Mark();
}

void PortTest::OpenPort(std::uint32_t flags)
{
    caller.open.flags = flags;
    caller.For(harlune::OpenPortCode);
    // The acknowledgement must be queued before the request, which reads it while running. Flags
    // 0x04 queue it; 0x08 and 0x0C do not.
    if ((flags & 0x0C) == 0x04) fake::platform.arrivals.push_back({0x50});
    Outcome outcome = Run(harlune::OpenPortCode);
    ASSERT_EQ(outcome.lastError, 0u);
    ASSERT_TRUE(PortStillOpen());
    Mark();
}

Outcome PortTest::Run(std::uint32_t code)
{
    return Ioctl(device, code, caller.input, caller.inputSize, caller.output, 4);
}

bool PortTest::PortStillOpen() const
{
    Handle port = static_cast<harlune::DeviceSlot *>(device)->portHandle;
    // The slot may still hold a handle after a close, so the fake's set of open ports has the last
    // word.
    return port != harlune::InvalidHandle && port != nullptr &&
           fake::platform.openPorts.count(fake::Address(port)) == 1;
}

} // namespace bridgetest
