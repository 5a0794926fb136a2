// Drives the CommSBEP device through a patched stand-in client, one command per
// argument, and prints one result line per command for the host tests:
//
//   serial_driver.exe <stand-in path | -> <command> ...
//
// Commands (fields separated by commas; numbers decimal or 0x-hex; HEX is a byte string):
//   logroot,PATH                 LOCALAPPDATA for the log, before the first device open
//   device[,NAME]                CreateFileA of the device (default \\.\Commsbep)
//   version | version,null       interface version request
//   open,PORT,FLAGS,BAUD[,ACK]   open request; ACK = acknowledgement wait of a TimingRecord
//   short-open,PORT,SIZE         open request with the given input size
//   close                        close request
//   setconfig,BAUD
//   getconfig                    prints the DCB the port reports
//   queues,IN,OUT
//   broadcast,HEX[,FIXED,INITIAL,PERBYTE]
//   request,HEX[,FIXED,INITIAL,PERBYTE]  prints the reply frame on success
//   read                         read operation; prints the frame on success
//   ioctl,CODE                   any control code without buffers
//   closehandle                  CloseHandle of the device handle
//   sleep,MS
//   raw-open,PORT,BAUD | raw-write,HEX | raw-read,COUNT,TIMEOUT | raw-close
//                                the same port through plain Win32 serial calls
//   raw-create,NAME              kernel32's CreateFileA with the arguments of "device"
//
// Result lines: "<command> ok=<BOOL> error=<last error, 8 hex digits> returned=<count>
// ms=<elapsed>" followed by command-specific fields.
#include "device_client.h"
#include "command_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using device::Bytes;
using device::number;
using device::parseHex;
// Stored before each control call, so a count that the client never wrote shows up as
// returned=2779096485.
constexpr DWORD ReturnedSentinel = 0xA5A5A5A5;
// The longest frame that frameLength can report is 2 + 2 + 65535 = 65539 bytes, which fits in
// these 65552.
constexpr size_t ReplyCapacity = 65536 + 16;

// Empty fields are kept: "a,,b" gives three fields, and an empty text gives one empty field. The
// result therefore has a first field in every case, and both run methods rely on that when they
// read f[0].
std::vector<std::string> splitFields(const std::string &text)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        // For the last field comma is npos, and substr cuts the oversized count down to the rest
        // of the text.
        fields.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return fields;
        start = comma + 1;
    }
}

// Two lowercase digits a byte without separators, the form that parseHex reads back.
std::string hex(const uint8_t *bytes, size_t count)
{
    std::string text;
    char pair[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

// Meant for differences only: the counter's starting point is arbitrary, and its fixed frequency
// is read once.
double nowMs()
{
    static LARGE_INTEGER frequency = [] { LARGE_INTEGER f; QueryPerformanceFrequency(&f); return f; }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return 1000.0 * double(counter.QuadPart) / double(frequency.QuadPart);
}

// The blank before extra appears only when there is extra text, so plain results end after ms.
void printResult(const std::string &command, BOOL ok, DWORD error, DWORD returned, double ms,
                 const std::string &extra = "")
{
    std::printf("%s ok=%d error=%08lx returned=%lu ms=%.0f%s%s\n", command.c_str(), ok ? 1 : 0,
                error, returned, ms, extra.empty() ? "" : " ", extra.c_str());
    // Flushed line by line, so the host has every earlier result even if a later command hangs or
    // ends the process.
    std::fflush(stdout);
}

// The device as the client library uses it: one device handle and the records
// of the requests made on it, kept alive for the whole run.
class Session {
public:
    explicit Session(const device::Client &client) : client(client)
    {
        std::memset(replyBuffer, 0xEE, sizeof replyBuffer);
    }

    // Returns false only for a name it does not know. A command that fails still counts as carried
    // out and reports ok=0. Fields read with at() are mandatory, and those guarded by size() are
    // optional.
    bool run(const std::vector<std::string> &f)
    {
        const std::string &name = f[0];
        // Changes the environment of this process and prints no result line. It has to come before
        // the first device command to affect the log.
        if (name == "logroot") SetEnvironmentVariableA("LOCALAPPDATA", f.at(1).c_str());
        else if (name == "device") openDevice(f.size() > 1 ? f[1] : "\\\\.\\Commsbep");
        else if (name == "version") version(f.size() > 1 && f[1] == "null");
        else if (name == "open") openPort(f);
        else if (name == "short-open") shortOpen(f);
        else if (name == "close") simple(name, device::ClosePort);
        else if (name == "setconfig") setConfig(f);
        else if (name == "getconfig") getConfig();
        else if (name == "queues") queues(f);
        else if (name == "broadcast" || name == "request") exchange(f);
        else if (name == "read") read();
        else if (name == "ioctl") simple(name, number(f.at(1)));
        else if (name == "closehandle") closeDevice();
        else if (name == "sleep") pause(number(f.at(1)));
        else return false;
        return true;
    }

private:
    const device::Client &client;
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Requests carry only the 32-bit addresses of these records. As members they keep one address
    // from command to command, and each command that needs them overwrites them in place.
    DCB dcb = {};
    device::SerialConfigRecord config = {};
    device::TimingRecord timing = {};
    // The request points into this vector, so the bytes stay valid after exchange returns, until
    // the next frame replaces them.
    Bytes frame;
    uint8_t replyBuffer[ReplyCapacity];

    // Common path of all control requests. The three results come back by reference, and ms covers
    // the client's call alone, without parsing or printing.
    BOOL call(DWORD code, void *input, DWORD inputSize, void *output, DWORD outputSize,
              DWORD &returned, DWORD &error, double &ms)
    {
        returned = ReturnedSentinel;
        // A recognisable filler: if it appears in a result line, the client stored no error value.
        error = 0xDEADBEEF;
        double start = nowMs();
        BOOL ok = client.ioctl(handle, code, input, inputSize, output, outputSize, &returned, &error);
        ms = nowMs() - start;
        return ok;
    }

    void pause(DWORD ms)
    {
        double start = nowMs();
        Sleep(ms);
        // Reports the time that really passed, which can be longer than the time asked for.
        printResult("sleep", TRUE, 0, 0, nowMs() - start);
    }

    void openDevice(const std::string &name)
    {
        DWORD error = 0;
        // Replaces whatever an earlier call left as last error, so an old code cannot pass for the
        // result of this open.
        SetLastError(0xDEADBEEF);
        double start = nowMs();
        handle = client.open(name.c_str(), &error);
        char extra[32];
        // A failed open prints handle=ffffffff, the 32-bit form of INVALID_HANDLE_VALUE.
        std::snprintf(extra, sizeof extra, "handle=%08lx", static_cast<unsigned long>(device::addressOf(handle)));
        printResult("device", handle != INVALID_HANDLE_VALUE, error, 0, nowMs() - start, extra);
    }

    void closeDevice()
    {
        DWORD error = 0;
        double start = nowMs();
        // The member keeps its value after the close, so a command that follows is sent with the
        // closed handle until "device" opens a new one.
        BOOL ok = client.close(handle, &error);
        printResult("closehandle", ok, error, 0, nowMs() - start);
    }

    // Sends a code without input or output. It serves both "close" and "ioctl", and the latter
    // passes its number on unchecked, so codes outside ControlCode can be tried too.
    void simple(const std::string &name, DWORD code)
    {
        DWORD returned, error;
        double ms;
        BOOL ok = call(code, nullptr, 0, nullptr, 0, returned, error, ms);
        printResult(name, ok, error, returned, ms);
    }

    void version(bool nullOutput)
    {
        // The filler makes an unwritten result visible as value=cccccccc, which is also what the
        // null variant prints.
        DWORD value = 0xCCCCCCCC, returned, error;
        double ms;
        // In the null case the stated output size remains 4, so the pointer is the only thing that
        // differs from a normal request.
        BOOL ok = call(device::Version, nullptr, 0, nullOutput ? nullptr : &value, sizeof value,
                       returned, error, ms);
        char extra[32];
        std::snprintf(extra, sizeof extra, "value=%08lx", value);
        printResult("version", ok, error, returned, ms, extra);
    }

    // An eight-character name fills the field without a terminator.
    static void setPortName(device::OpenPortRequest &request, const std::string &name)
    {
        // The caller's zeroed request supplies the padding: "COM3" leaves four zero bytes behind
        // it. Longer names are cut to eight characters.
        std::memcpy(request.portName, name.data(), name.size() < 8 ? name.size() : 8);
    }

    // Prepares dcb and links config to it. Callers still have to hand over config themselves, by
    // address in an open request or directly as the input of setconfig.
    void useBaud(DWORD baud)
    {
        std::memset(&dcb, 0xFF, sizeof dcb); // the client fills only the baud rate
        dcb.BaudRate = baud;
        config.dcb = device::addressOf(&dcb);
    }

    void openPort(const std::vector<std::string> &f)
    {
        device::OpenPortRequest request = {};
        setPortName(request, f.at(1));
        request.flags = number(f.at(2));
        useBaud(number(f.at(3)));
        request.config = device::addressOf(&config);
        // Without the fifth field request.timing stays 0, so no TimingRecord is passed. With it
        // only the fixed part is set, and the other times are 0.
        if (f.size() > 4) {
            timing = {};
            timing.fixed = number(f[4]);
            request.timing = device::addressOf(&timing);
        }
        DWORD returned, error;
        double ms;
        BOOL ok = call(device::OpenPort, &request, sizeof request, nullptr, 0, returned, error, ms);
        printResult("open", ok, error, returned, ms);
    }

    void shortOpen(const std::vector<std::string> &f)
    {
        device::OpenPortRequest request = {};
        setPortName(request, f.at(1));
        useBaud(9600);
        request.config = device::addressOf(&config);
        DWORD returned, error;
        double ms;
        // The whole 36-byte record is in memory and only the stated size varies. A SIZE of 35, for
        // instance, claims one byte less than a full request.
        BOOL ok = call(device::OpenPort, &request, number(f.at(2)), nullptr, 0, returned, error, ms);
        printResult("short-open", ok, error, returned, ms);
    }

    void setConfig(const std::vector<std::string> &f)
    {
        useBaud(number(f.at(1)));
        DWORD returned, error;
        double ms;
        // The configuration record is itself the input here, whereas an open request only holds
        // its address.
        BOOL ok = call(device::SetConfig, &config, sizeof config, nullptr, 0, returned, error, ms);
        printResult("setconfig", ok, error, returned, ms);
    }

    void getConfig()
    {
        DCB reported;
        // Fields that nobody fills in print as 4294967295 or, for the one-byte ones, 255.
        std::memset(&reported, 0xFF, sizeof reported);
        device::SerialConfigRecord output = {};
        // The output record already carries an address when the call is made. The settings are
        // expected at that address, in reported, and not in the record.
        output.dcb = device::addressOf(&reported);
        DWORD returned, error;
        double ms;
        BOOL ok = call(device::GetConfig, nullptr, 0, &output, sizeof output, returned, error, ms);
        char extra[128];
        std::snprintf(extra, sizeof extra, "length=%lu baud=%lu bytesize=%u parity=%u stopbits=%u",
                      reported.DCBlength, reported.BaudRate, reported.ByteSize, reported.Parity,
                      reported.StopBits);
        printResult("getconfig", ok, error, returned, ms, extra);
    }

    void queues(const std::vector<std::string> &f)
    {
        device::QueueSizeRequest request = {};
        request.inputQueue = number(f.at(1));
        request.outputQueue = number(f.at(2));
        DWORD returned, error;
        double ms;
        BOOL ok = call(device::SetQueues, &request, sizeof request, nullptr, 0, returned, error, ms);
        printResult("queues", ok, error, returned, ms);
    }

    std::string replyText(BOOL ok)
    {
        if (!ok) return "";
        // The length comes from the frame's own header and not from the returned count. If a call
        // succeeds without storing a frame, the filler 0xEE reads as a length of 1 + 14 = 15, and
        // fifteen "ee" bytes are printed.
        return "reply=" + hex(replyBuffer, device::frameLength(replyBuffer));
    }

    void exchange(const std::vector<std::string> &f)
    {
        frame = parseHex(f.at(1));
        device::FrameRequest request = {};
        request.frame = device::addressOf(frame.data());
        // The three times count only together. With fewer of them the request goes out without a
        // TimingRecord.
        if (f.size() > 4) {
            timing = {};
            timing.fixed = number(f[2]);
            timing.initial = number(f[3]);
            timing.perByte = number(f[4]);
            request.timing = device::addressOf(&timing);
        }
        device::ReplyRecord reply = {device::addressOf(replyBuffer)};
        // Wipes the previous reply, so old bytes cannot be taken for the new frame.
        std::memset(replyBuffer, 0xEE, sizeof replyBuffer);
        bool isRequest = f[0] == "request";
        DWORD returned, error;
        double ms;
        // Both commands send the same input. Only a request passes a reply record, while a
        // broadcast has neither an output buffer nor a size.
        BOOL ok = call(isRequest ? device::Request : device::Broadcast, &request, sizeof request,
                       isRequest ? &reply : nullptr, isRequest ? sizeof reply : 0, returned, error, ms);
        printResult(f[0], ok, error, returned, ms, isRequest ? replyText(ok) : "");
    }

    void read()
    {
        device::ReplyRecord reply = {device::addressOf(replyBuffer)};
        // exchange uses the same buffer, so its last reply is wiped before the read.
        std::memset(replyBuffer, 0xEE, sizeof replyBuffer);
        DWORD returned, error;
        double ms;
        BOOL ok = call(device::ReadFrame, nullptr, 0, &reply, sizeof reply, returned, error, ms);
        printResult("read", ok, error, returned, ms, replyText(ok));
    }
};

// The same port through plain Win32 serial calls, without the bridge: proves the
// line, the simulated radio and the line shim on their own.
class RawPort {
public:
    // main asks this class first, so these names work with or without a client, and false hands
    // the command on to Session.
    bool run(const std::vector<std::string> &f)
    {
        const std::string &name = f[0];
        if (name == "raw-open") open(f.at(1), number(f.at(2)));
        else if (name == "raw-write") write(parseHex(f.at(1)));
        else if (name == "raw-read") read(number(f.at(1)), number(f.at(2)));
        else if (name == "raw-close") close();
        else if (name == "raw-create") create(f.at(1));
        else return false;
        return true;
    }

private:
    HANDLE port = INVALID_HANDLE_VALUE;

    static void report(const char *step, BOOL ok)
    {
        // The last error must be fetched before printf, which may change it.
        DWORD error = ok ? 0 : GetLastError();
        std::printf("raw-%s ok=%d error=%08lx\n", step, ok ? 1 : 0, error);
    }

    void open(const std::string &name, DWORD baud)
    {
        std::string path = "\\\\.\\" + name;
        port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        report("open", port != INVALID_HANDLE_VALUE);
        // Without a port the remaining steps would only fail. After a good open each step runs and
        // reports on its own, even if the one before it failed, so the output shows every step
        // that went wrong.
        if (port == INVALID_HANDLE_VALUE) return;
        report("setup", SetupComm(port, 4096, 4096));
        report("purge", PurgeComm(port, PURGE_TXCLEAR | PURGE_RXCLEAR));
        // Zero leaves parity and flow control off, one stop bit, and DTR and RTS disabled. Both
        // lines are raised by the separate steps after SetCommState, which would otherwise drop
        // them again.
        DCB dcb = {};
        dcb.DCBlength = sizeof dcb;
        dcb.BaudRate = baud;
        dcb.fBinary = 1;
        dcb.ByteSize = 8;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        report("setstate", SetCommState(port, &dcb));
        report("setdtr", EscapeCommFunction(port, SETDTR));
        report("setrts", EscapeCommFunction(port, SETRTS));
    }

    // The call that the stand-in client makes for "device", straight to kernel32;
    // a handle that it opens is closed again.
    static void create(const std::string &name)
    {
        SetLastError(0xDEADBEEF);
        double start = nowMs();
        HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        // Taken at once and printed even on success, before formatting or output can change it. If
        // the open left the last error alone, deadbeef appears.
        DWORD error = GetLastError();
        char extra[32];
        std::snprintf(extra, sizeof extra, "handle=%08lx", static_cast<unsigned long>(device::addressOf(handle)));
        printResult("raw-create", handle != INVALID_HANDLE_VALUE, error, 0, nowMs() - start, extra);
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }

    void write(const Bytes &bytes)
    {
        DWORD written = 0;
        // A write that times out can succeed with fewer bytes, so written has to be compared with
        // the length sent.
        BOOL ok = WriteFile(port, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        DWORD error = ok ? 0 : GetLastError();
        std::printf("raw-write ok=%d error=%08lx written=%lu\n", ok ? 1 : 0, error, written);
    }

    void read(DWORD count, DWORD timeout)
    {
        // The constant covers the whole read, whatever the count. A TIMEOUT of 0 leaves all read
        // time-outs at zero, which means none: the read then waits until COUNT bytes have arrived.
        COMMTIMEOUTS timeouts = {0, 0, timeout, 0, 1000};
        SetCommTimeouts(port, &timeouts);
        // One byte at least, so data() gives a real buffer even for a count of 0.
        Bytes bytes(count ? count : 1);
        DWORD received = 0;
        double start = nowMs();
        // A single read without a retry: when time runs out it reports ok=1 with the bytes
        // received so far, possibly none.
        BOOL ok = ReadFile(port, bytes.data(), count, &received, nullptr);
        DWORD error = ok ? 0 : GetLastError();
        std::printf("raw-read ok=%d error=%08lx ms=%.0f data=%s\n", ok ? 1 : 0, error,
                    nowMs() - start, hex(bytes.data(), received).c_str());
    }

    void close()
    {
        // The lines are lowered while the handle is still open, since both calls need it.
        report("clrdtr", EscapeCommFunction(port, CLRDTR));
        report("clrrts", EscapeCommFunction(port, CLRRTS));
        report("close", CloseHandle(port));
        // Later raw commands then fail on an invalid handle and cannot reach another object that
        // was given the same number.
        port = INVALID_HANDLE_VALUE;
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: serial_driver <stand-in path | -> <command>...\n");
        return 2;
    }
    device::Client client;
    // With "-" no client is loaded and only the raw commands are available.
    bool haveClient = std::strcmp(argv[1], "-") != 0;
    if (haveClient && !client.load(argv[1])) {
        std::printf("FAULT cannot load %s: error %lu\n", argv[1], GetLastError());
        return 3;
    }
    // Static storage keeps the reply buffer of more than 64 KB off the stack.
    static Session session(client);
    RawPort raw;
    for (int i = 2; i < argc; ++i) {
        std::vector<std::string> fields = splitFields(argv[i]);
        // Without a client the second half is skipped, so a device command counts as unknown and
        // nothing is called through null entry points.
        bool known = raw.run(fields) || (haveClient && session.run(fields));
        if (!known) {
            std::printf("FAULT unknown command %s\n", argv[i]);
            // The run stops here, but the commands before this one have already taken effect.
            // Failed commands do not change the exit code, so the host has to read ok and error
            // from the lines.
            return 2;
        }
    }
    // Most raw results are printed without a flush of their own, so this pushes out what is left.
    std::fflush(stdout);
    return 0;
}
