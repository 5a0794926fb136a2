// Benchmark: one request operation through the bridge against the same exchange
// made directly with Win32 serial calls, on the same port and radio.
//
//   serial_bench.exe <stand-in path> <port> <requests> <log folder>
//
// The exchange: a 20-byte frame with echo and acknowledgement, then a 40-byte
// reply, with the bridge's default time-outs. The direct exchange makes the same
// serial calls as the bridge (purge, one write, time-outs and reads for the echo,
// the acknowledgement and the reply's three parts) without the device layer and
// its log. The bridge's added time is split into its log lines (lines per request
// counted in the log, times the measured cost of one open-append-close line) and
// everything else. Prints figures only; decides nothing.
#include "device_client.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Ten bits stand for one start bit, eight data bits and one stop bit, which matches the DCB that
// DirectPort sets. A change of baud rate has to be made here and in both open methods.
constexpr double WireBitsPerByte = 10.0;
constexpr double WireBaud = 9600.0;
// Milliseconds, used only by DirectPort. BridgePort passes no TimingRecord, so a change here
// alters the direct side alone and the two sides stop being comparable.
constexpr DWORD PerByte = 10;     // the bridge's default time-outs
constexpr DWORD Fixed = 100;
constexpr DWORD Initial = 500;

// Only differences between two results mean anything, because the counter starts at an arbitrary
// point.
double nowMs()
{
    // The frequency is fixed while the system runs, so it is read once, on the first call.
    static LARGE_INTEGER frequency = [] { LARGE_INTEGER f; QueryPerformanceFrequency(&f); return f; }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return 1000.0 * double(counter.QuadPart) / double(frequency.QuadPart);
}

// Takes a copy, so sorting leaves the caller's times in measured order. {3, 1, 2} gives 2 and {4,
// 1, 2, 3} gives 2.5. Unlike a mean, the result hardly moves when a few exchanges are held up.
double median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::vector<uint8_t> requestFrame()
{
    // The low digit F says that a two-byte length follows, here 0x0011 = 17, and the high digit 0
    // keeps the leading header at one byte. device::frameLength therefore returns 1 + 2 + 17 = 20,
    // and the loop adds 0x20 to 0x30 to reach it.
    std::vector<uint8_t> frame = {0x0F, 0x00, 0x11};  // 3 header bytes + 17 = 20
    for (uint8_t i = 0; frame.size() < 20; ++i) frame.push_back(uint8_t(0x20 + i));
    return frame;
}

// The port driven directly, with the calls the bridge makes for one request.
class DirectPort {
public:
    bool open(const std::string &name)
    {
        std::string path = "\\\\.\\" + name;
        // Share mode 0 makes the open exclusive, so it fails while another handle holds the port.
        // Without the overlapped flag, reads and writes block until they finish or time out.
        port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (port == INVALID_HANDLE_VALUE) return false;
        // The zeroed rest means no parity, one stop bit and no flow control. It also leaves DTR
        // and RTS disabled, which is why both lines are raised after SetCommState and not before
        // it.
        DCB dcb = {};
        dcb.DCBlength = sizeof dcb;
        dcb.BaudRate = 9600;
        dcb.fBinary = 1;
        dcb.ByteSize = 8;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        return SetupComm(port, 4096, 4096) && PurgeComm(port, PURGE_TXCLEAR | PURGE_RXCLEAR) &&
               SetCommState(port, &dcb) && EscapeCommFunction(port, SETDTR) &&
               EscapeCommFunction(port, SETRTS);
    }

    void close()
    {
        EscapeCommFunction(port, CLRDTR);
        EscapeCommFunction(port, CLRRTS);
        CloseHandle(port);
    }

    bool exchange(const std::vector<uint8_t> &frame, uint8_t *reply)
    {
        DWORD length = DWORD(frame.size()), written = 0;
        // Bytes left from an earlier exchange would otherwise be read as the start of this echo
        // and fail the comparison.
        if (!PurgeComm(port, PURGE_RXCLEAR)) return false;
        if (!WriteFile(port, frame.data(), length, &written, nullptr) || written != length) return false;
        // For the 20-byte frame this is 10 * 20 + 100 = 300 ms, granted once to the echo and again
        // to the acknowledgement.
        DWORD t = PerByte * length + Fixed;
        if (!timedRead(echo, length, t) || std::memcmp(echo, frame.data(), length) != 0) return false;
        uint8_t ack = 0;
        if (!timedRead(&ack, 1, t) || ack != 0x50) return false;
        if (!timedRead(reply, 1, Initial + PerByte)) return false;
        // k counts the header bytes still needed before the length can be worked out: 0 when the
        // low digit holds it, 2 after a first byte such as 0x0F, 3 after 0xFF. frameLength reads
        // those bytes, so they must arrive before it is called.
        DWORD k = (reply[0] & 0x0F) == 0x0F ? ((reply[0] >> 4) == 0x0F ? 3 : 2) : 0;
        if (k && !timedRead(reply + 1, k, k * PerByte)) return false;
        // A 40-byte reply starting with 0x0F has k = 2, which leaves 40 - 2 - 1 = 37 bytes and 370
        // ms. A one-byte frame leaves 0 and needs no further read.
        DWORD rest = device::frameLength(reply) - k - 1;
        return rest == 0 || timedRead(reply + k + 1, rest, rest * PerByte);
    }

private:
    HANDLE port = INVALID_HANDLE_VALUE;
    uint8_t echo[65536];

    bool timedRead(uint8_t *buffer, DWORD count, DWORD timeout)
    {
        // With the interval and multiplier at 0, a read ends when all requested bytes are in or
        // the constant runs out. A time-out of 300 becomes 310, and the cap keeps the constant at
        // 60010 or less.
        COMMTIMEOUTS timeouts = {0, 0, std::min<DWORD>(timeout, 60000) + 10, 0, 1000};
        if (!SetCommTimeouts(port, &timeouts)) return false;
        DWORD received = 0;
        // A read that times out still succeeds, with fewer bytes. Partial data leads to another
        // read with the full time-out again, and a read without data ends the loop.
        while (received < count) {
            DWORD got = 0;
            if (!ReadFile(port, buffer + received, count - received, &got, nullptr)) return false;
            if (got == 0) break;
            received += got;
        }
        return received == count;
    }
};

// The bridge's request operation through the patched client.
class BridgePort {
public:
    explicit BridgePort(const device::Client &client) : client(client) {}

    bool open(const std::string &name)
    {
        DWORD error = 0;
        handle = client.open("\\\\.\\Commsbep", &error);
        if (handle == INVALID_HANDLE_VALUE) return false;
        DCB dcb = {};
        dcb.BaudRate = 9600;
        device::SerialConfigRecord config = {};
        config.dcb = device::addressOf(&dcb);
        device::OpenPortRequest request = {};
        // The zeroed request pads a shorter name, while eight characters fill the field without a
        // terminator.
        std::memcpy(request.portName, name.data(), std::min<size_t>(name.size(), 8));
        request.flags = 0x0C;
        // The records hold addresses and not contents, so dcb and config must stay in scope until
        // the call returns. request.timing stays 0, meaning no TimingRecord.
        request.config = device::addressOf(&config);
        return call(device::OpenPort, &request, sizeof request, nullptr, 0);
    }

    void close()
    {
        // The close request travels through the device handle, so it has to come before the handle
        // is closed.
        call(device::ClosePort, nullptr, 0, nullptr, 0);
        DWORD error = 0;
        client.close(handle, &error);
    }

    bool exchange(const std::vector<uint8_t> &frame, uint8_t *reply)
    {
        device::FrameRequest request = {device::addressOf(frame.data()), 0};
        // Only an address is passed, without a capacity, so the caller's buffer must have room for
        // whatever reply arrives.
        device::ReplyRecord record = {device::addressOf(reply)};
        return call(device::Request, &request, sizeof request, &record, sizeof record);
    }

    bool version()
    {
        DWORD value = 0;
        return call(device::Version, nullptr, 0, &value, sizeof value);
    }

private:
    const device::Client &client;
    HANDLE handle = INVALID_HANDLE_VALUE;

    bool call(DWORD code, void *input, DWORD inputSize, void *output, DWORD outputSize)
    {
        DWORD returned = 0, error = 0;
        return client.ioctl(handle, code, input, inputSize, output, outputSize, &returned, &error) != 0;
    }
};

// Port needs no base class, just an exchange(frame, reply) that returns bool. The time is stored
// before the result is checked, but a failure makes main give up without printing figures.
template <typename Port>
bool timeExchanges(Port &port, const std::vector<uint8_t> &frame, int count, std::vector<double> &times)
{
    static uint8_t reply[65536];
    for (int i = 0; i < count; ++i) {
        double start = nowMs();
        bool ok = port.exchange(frame, reply);
        times.push_back(nowMs() - start);
        if (!ok) {
            std::printf("FAULT exchange %d failed\n", i);
            return false;
        }
    }
    return true;
}

// One log line the way the bridge writes it: open for appending, one write, close.
double logLineCost(const std::string &folder, int count)
{
    // The trial file lies in the log's own folder, so its cost is measured on the same volume, and
    // it is deleted afterwards.
    std::string path = folder + "\\bench-line.log";
    const char line[] = "1234567 pid=4242 rx 00000028 00000028\r\n";
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        double start = nowMs();
        HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        // The size leaves out the terminating zero, so exactly the text and its line end are
        // written.
        WriteFile(file, line, sizeof line - 1, &written, nullptr);
        CloseHandle(file);
        times.push_back(nowMs() - start);
    }
    DeleteFileA(path.c_str());
    return median(times);
}

long countLines(const std::string &path)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    // A log that does not exist counts as 0 lines, so with logging off the differences in main
    // come to 0.
    if (file == INVALID_HANDLE_VALUE) return 0;
    long lines = 0;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got)
        lines += long(std::count(buffer, buffer + got, '\n'));
    CloseHandle(file);
    return lines;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: serial_bench <stand-in path> <port> <requests> <log folder>\n");
        return 2;
    }
    std::string port = argv[2], logRoot = argv[4];
    // atoi returns 0 for text that is not a number. At least one request keeps bridgeRequests
    // above 0 for the division further down.
    int requests = std::max(1, std::atoi(argv[3]));
    SetEnvironmentVariableA("LOCALAPPDATA", logRoot.c_str());
    std::string logFolder = logRoot + "\\Morvask\\Harlune Bridge";
    std::string logPath = logFolder + "\\bridge.log";

    device::Client client;
    if (!client.load(argv[1])) {
        std::printf("FAULT cannot load %s: error %lu\n", argv[1], GetLastError());
        return 3;
    }
    BridgePort bridge(client);
    DirectPort direct;
    std::vector<uint8_t> frame = requestFrame();
    std::vector<double> bridgeTimes, directTimes, versionTimes;

    // Two rounds, each a bridge block and a direct block, so drift hits both alike.
    long linesBefore = 0, linesAfter = 0, bridgeRequests = 0;
    for (int round = 0; round < 2; ++round) {
        // The first round takes the odd request: 5 splits into 3 and 2, while 1 splits into 1 and
        // 0 and the second round is skipped.
        int count = (requests + 1 - round) / 2;
        if (count == 0) continue;
        if (!bridge.open(port)) { std::printf("FAULT bridge open failed\n"); return 1; }
        // Counted after the open and again before the version requests and the close, so
        // linesAfter sums only the lines that the exchanges wrote.
        linesBefore = countLines(logPath);
        if (!timeExchanges(bridge, frame, count, bridgeTimes)) return 1;
        linesAfter += countLines(logPath) - linesBefore;
        bridgeRequests += count;
        for (int i = 0; i < count; ++i) {
            double start = nowMs();
            bridge.version();
            versionTimes.push_back(nowMs() - start);
        }
        // The port must be released here because DirectPort opens it exclusively.
        bridge.close();
        if (!direct.open(port)) { std::printf("FAULT direct open failed: %lu\n", GetLastError()); return 1; }
        if (!timeExchanges(direct, frame, count, directTimes)) return 1;
        direct.close();
    }

    double bridgeMedian = median(bridgeTimes), directMedian = median(directTimes);
    double added = bridgeMedian - directMedian;
    // 20 + 1 + 40 = 61 bytes, or about 63.5 ms on the wire. The echo is not added to the sum.
    double wireBytes = double(frame.size()) + 1 + 40;          // frame, acknowledgement, reply
    double wireMs = wireBytes * WireBitsPerByte * 1000.0 / WireBaud;
    // At least 20 samples keep the median steady when few requests were asked for.
    double lineCost = logLineCost(logFolder, std::max(20, requests));
    double linesPerRequest = double(linesAfter) / double(bridgeRequests);
    double logShare = linesPerRequest * lineCost;

    std::printf("requests per side: %ld\n", bridgeRequests);
    std::printf("exchange: %zu-byte frame with echo and acknowledgement, %d-byte reply\n", frame.size(), 40);
    std::printf("bridge median ms: %.3f\n", bridgeMedian);
    std::printf("direct median ms: %.3f\n", directMedian);
    std::printf("ratio bridge/direct: %.3f\n", directMedian > 0 ? bridgeMedian / directMedian : 0.0);
    std::printf("added ms: %.3f\n", added);
    std::printf("wire ms at 9600 baud: %.3f (%.0f bytes, 10 bits a byte)\n", wireMs, wireBytes);
    std::printf("added share of wire time: %.2f%%\n", 100.0 * added / wireMs);
    std::printf("log lines per request: %.1f\n", linesPerRequest);
    if (linesAfter > 0)
        std::printf("one log line ms: %.3f (version request, two lines: %.3f)\n", lineCost, median(versionTimes));
    else
        std::printf("one log line ms: none written (log off)\n");
    std::printf("added ms in log lines: %.3f\n", logShare);
    // This is a difference of separately measured medians, so noise can push it below zero.
    std::printf("added ms besides log lines: %.3f\n", added - logShare);
    return 0;
}
