#include "bridge_test.h"

#include <regex>
#include <sstream>

namespace bridgetest {

const char *const LogFolder = "C:\\Users\\tech\\AppData\\Local\\Morvask\\Harlune Bridge";
const char *const LogPath = "C:\\Users\\tech\\AppData\\Local\\Morvask\\Harlune Bridge\\bridge.log";

void PrintTo(const LogLine &line, std::ostream *out)
{
    *out << '"' << line.tag << "\" " << std::hex << line.value1 << ' ' << line.value2;
}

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
    fake::platform.lastError = Sentinel;
    outcome.ok = BridgeDeviceIoControl(device, code, input, inputSize, output, outputSize,
                                       &outcome.bytesReturned, nullptr);
    outcome.lastError = fake::platform.lastError;
    return outcome;
}

std::vector<LogLine> BridgeTest::Log(const std::string &path)
{
    static const std::regex form("([0-9]+) pid=([0-9]+) ([a-z0-9-]+) ([0-9a-f]{8}) ([0-9a-f]{8})");
    std::vector<LogLine> lines;
    auto file = fake::platform.files.find(fake::Normal(path));
    if (file == fake::platform.files.end()) return lines;
    const std::string &text = file->second;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "line without CR LF at the end of the log";
        if (end == std::string::npos) break;
        std::string line = text.substr(start, end - start);
        std::smatch match;
        EXPECT_TRUE(std::regex_match(line, match, form)) << "malformed log line: " << line;
        if (match.size() == 6)
            lines.push_back({match[3], static_cast<std::uint32_t>(std::stoul(match[4], nullptr, 16)),
                             static_cast<std::uint32_t>(std::stoul(match[5], nullptr, 16))});
        start = end + 2;
    }
    return lines;
}

void BridgeTest::Mark()
{
    for (auto &file : fake::platform.files) file.second.clear();
    fake::platform.calls.clear();
}

} // namespace bridgetest
