// Long-running driver of the CommSBEP device for the soak: reads one command per
// line on standard input, carries it out through the patched stand-in client and
// answers with one line, so that a host program can run thousands of requests in
// one process and watch its handles:
//
//   soak_driver.exe <stand-in path>
//
// Commands (fields separated by blanks; numbers decimal or 0x-hex; HEX a byte string):
//   logroot PATH                           LOCALAPPDATA for the log, before the first device
//   device                                 CreateFileA of \\.\Commsbep
//   open PORT FLAGS BAUD ACKWAIT           open request with a TimingRecord
//   close                                  close request
//   broadcast HEX FIXED INITIAL PERBYTE    frame exchange with a TimingRecord
//   request HEX FIXED INITIAL PERBYTE      the same, with the reply
//   read                                   read operation
//   version                                interface version
//   closehandle                            CloseHandle of the device handle
//   quit
//
// Answer: "ok=<BOOL> error=<8 hex> returned=<count> handles=<GetProcessHandleCount>
// probe=<8 hex> reply=<HEX>", where probe is the value of a fresh event handle
// (the lowest free handle slot: it climbs when handles leak) and reply the frame
// received, if any.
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
constexpr size_t ReplyCapacity = 65536 + 16;
constexpr uint8_t ReplyFill = 0xEE;

std::vector<std::string> words(const char *line)
{
    std::vector<std::string> out;
    std::string current;
    for (const char *c = line; *c; ++c) {
        if (*c == ' ' || *c == '\n' || *c == '\r' || *c == '\t') {
            if (!current.empty()) out.push_back(current);
            current.clear();
        } else {
            current += *c;
        }
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

// The handles this process holds, from the system's handle list (wine answers
// GetProcessHandleCount with 0, but keeps this list); 0xFFFFFFFF when unknown.
DWORD processHandles()
{
    struct Entry {
        ULONG ownerPid;
        BYTE objectType;
        BYTE flags;
        USHORT value;
        PVOID object;
        ULONG access;
    };
    static_assert(sizeof(Entry) == 16, "handle entry size");
    using QueryFn = LONG(WINAPI *)(ULONG, PVOID, ULONG, PULONG);
    constexpr ULONG SystemHandleInformation = 16;
    static QueryFn query = reinterpret_cast<QueryFn>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    static std::vector<uint8_t> buffer(1 << 20);
    if (!query) return 0xFFFFFFFF;
    for (;;) {
        ULONG needed = 0;
        LONG status = query(SystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == 0) break;
        if (buffer.size() >= (64u << 20)) return 0xFFFFFFFF;
        buffer.resize(buffer.size() * 2);
    }
    ULONG total = *reinterpret_cast<ULONG *>(buffer.data());
    const Entry *entries = reinterpret_cast<const Entry *>(buffer.data() + sizeof(ULONG));
    DWORD mine = 0;
    DWORD self = GetCurrentProcessId();
    for (ULONG i = 0; i < total; ++i) mine += entries[i].ownerPid == self;
    return mine;
}

class Soak {
public:
    explicit Soak(const device::Client &client) : client(client) {}

    // Carries out one command and prints its answer; false for quit or a
    // command it does not know.
    bool run(const std::vector<std::string> &f)
    {
        const std::string &name = f.at(0);
        reply.clear();
        if (name == "logroot") logRoot(f);
        else if (name == "device") openDevice();
        else if (name == "closehandle") closeDevice();
        else if (name == "open") openPort(f);
        else if (name == "close") call(device::ClosePort, nullptr, 0, nullptr, 0);
        else if (name == "broadcast" || name == "request") exchange(f);
        else if (name == "read") read();
        else if (name == "version") version();
        else return false;
        answer();
        return true;
    }

private:
    const device::Client &client;
    HANDLE handle = INVALID_HANDLE_VALUE;
    BOOL ok = FALSE;
    DWORD error = 0;
    DWORD returned = 0;
    std::string reply;
    DCB dcb = {};
    device::SerialConfigRecord config = {};
    device::TimingRecord timing = {};
    uint8_t replyBuffer[ReplyCapacity];

    void call(DWORD code, void *input, DWORD inputSize, void *output, DWORD outputSize)
    {
        returned = 0xA5A5A5A5;
        error = 0xDEADBEEF;
        ok = client.ioctl(handle, code, input, inputSize, output, outputSize, &returned, &error);
    }

    void logRoot(const std::vector<std::string> &f)
    {
        ok = SetEnvironmentVariableA("LOCALAPPDATA", f.at(1).c_str());
        error = ok ? 0 : GetLastError();
        returned = 0;
    }

    void openDevice()
    {
        handle = client.open("\\\\.\\Commsbep", &error);
        ok = handle != INVALID_HANDLE_VALUE;
        returned = 0;
    }

    void closeDevice()
    {
        ok = client.close(handle, &error);
        returned = 0;
    }

    void openPort(const std::vector<std::string> &f)
    {
        device::OpenPortRequest request = {};
        const std::string &port = f.at(1);
        std::memcpy(request.portName, port.data(), port.size() < 8 ? port.size() : 8);
        request.flags = number(f.at(2));
        std::memset(&dcb, 0xFF, sizeof dcb); // the client fills only the baud rate
        dcb.BaudRate = number(f.at(3));
        config.dcb = device::addressOf(&dcb);
        request.config = device::addressOf(&config);
        timing = {};
        timing.fixed = number(f.at(4));
        request.timing = device::addressOf(&timing);
        call(device::OpenPort, &request, sizeof request, nullptr, 0);
    }

    void exchange(const std::vector<std::string> &f)
    {
        Bytes frame = parseHex(f.at(1));
        timing = {};
        timing.fixed = number(f.at(2));
        timing.initial = number(f.at(3));
        timing.perByte = number(f.at(4));
        device::FrameRequest request = {device::addressOf(frame.data()), device::addressOf(&timing)};
        if (f[0] == "broadcast") {
            call(device::Broadcast, &request, sizeof request, nullptr, 0);
            return;
        }
        std::memset(replyBuffer, ReplyFill, sizeof replyBuffer);
        device::ReplyRecord output = {device::addressOf(replyBuffer)};
        call(device::Request, &request, sizeof request, &output, sizeof output);
        takeReply();
    }

    void read()
    {
        std::memset(replyBuffer, ReplyFill, sizeof replyBuffer);
        device::ReplyRecord output = {device::addressOf(replyBuffer)};
        call(device::ReadFrame, nullptr, 0, &output, sizeof output);
        takeReply();
    }

    void version()
    {
        DWORD value = 0;
        call(device::Version, nullptr, 0, &value, sizeof value);
        char text[16];
        std::snprintf(text, sizeof text, "%08lx", value);
        reply = text;
    }

    void takeReply()
    {
        if (!ok) return;
        uint32_t length = device::frameLength(replyBuffer);
        char pair[3];
        for (uint32_t i = 0; i < length && i < ReplyCapacity; ++i) {
            std::snprintf(pair, sizeof pair, "%02x", replyBuffer[i]);
            reply += pair;
        }
    }

    void answer()
    {
        DWORD counted = 0;
        if (!GetProcessHandleCount(GetCurrentProcess(), &counted)) counted = 0xFFFFFFFF;
        HANDLE probe = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::printf("ok=%d error=%08lx returned=%lu handles=%lu count=%lu probe=%08lx reply=%s\n",
                    ok ? 1 : 0, error, returned, processHandles(), counted,
                    static_cast<unsigned long>(device::addressOf(probe)),
                    reply.empty() ? "-" : reply.c_str());
        std::fflush(stdout);
        if (probe) CloseHandle(probe);
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: soak_driver.exe <stand-in path>\n");
        return 2;
    }
    static device::Client client;
    if (!client.load(argv[1])) {
        std::fprintf(stderr, "cannot load %s (error %lu)\n", argv[1], GetLastError());
        return 3;
    }
    static Soak soak(client);
    char line[300000];
    while (std::fgets(line, sizeof line, stdin)) {
        std::vector<std::string> f = words(line);
        if (f.empty()) continue;
        if (f[0] == "quit") break;
        if (!soak.run(f)) {
            std::printf("unknown command %s\n", f[0].c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}
