// Stand-in for the CPS program, gp300.exe: finds the two Motorola COM servers the
// way COM does and talks to the CommSBEP device through them.
//
//   gp300.exe [COMn]
//
// For each of the two classes it reads the default value of
// HKEY_CLASSES_ROOT\CLSID\{class}\InprocServer32 (a 32-bit process sees the 32-bit
// registrations), loads that library by its full path with
// LOAD_WITH_ALTERED_SEARCH_PATH, opens the device through it and asks for the
// interface version. With a COM port named, it then reads the radio through the
// SBEP library: open the port, size the queues, three block requests, close.
// The frames are a test pattern, not a radio protocol: name only a port whose far
// end is the simulated radio.
//
// One line per step on standard output, the last one "result <word>":
//   ok                   every step succeeded           exit code 0
//   device-open-failed   the device did not open        exit code 2
//   no-server            a class has no usable server   exit code 3
//   read-failed          a port request failed          exit code 4
#include "device_client.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

enum ExitCode { Ok = 0, DeviceOpenFailed = 2, NoServer = 3, ReadFailed = 4 };

struct ComClass {
    const char *label;
    const wchar_t *key;
    const char *deviceName;
};

const ComClass Classes[] = {
    {"ESBEP", L"CLSID\\{DC2FBCF5-6B34-11D1-802D-0060B03C8AFF}\\InprocServer32", "\\\\.\\Vcomsbep.vxd"},
    {"SBEP", L"CLSID\\{CD8D04DC-E675-11D0-8013-0060B03C8AFF}\\InprocServer32", "\\\\.\\Commsbep"},
};

constexpr DWORD Baud = 9600;
constexpr DWORD RaiseLinesNoWait = 0x0C;
constexpr int BlockCount = 3;

int finish(const char *word, int code)
{
    std::printf("result %s\n", word);
    std::fflush(stdout);
    return code;
}

std::string utf8(const wchar_t *text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(size > 0 ? size_t(size) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &bytes[0], size, nullptr, nullptr);
    bytes.resize(std::strlen(bytes.c_str()));
    return bytes;
}

// The registered server's full path, expanded; empty when the class has none.
std::wstring RegisteredServer(const wchar_t *key)
{
    HKEY handle;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key, 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return L"";
    wchar_t value[MAX_PATH] = {};
    DWORD type = 0, size = sizeof value - sizeof(wchar_t);
    LONG status = RegQueryValueExW(handle, nullptr, nullptr, &type, reinterpret_cast<BYTE *>(value), &size);
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return L"";
    if (type == REG_SZ) return value;
    wchar_t expanded[MAX_PATH] = {};
    DWORD length = ExpandEnvironmentStringsW(value, expanded, MAX_PATH);
    return length > 0 && length <= MAX_PATH ? expanded : L"";
}

bool LoadServer(const std::wstring &path, device::Client &client)
{
    return client.bind(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

// One device handle and the requests made on it, as the client library makes them.
class Device {
public:
    Device(const char *label, const device::Client &client) : label(label), client(client) {}

    bool open(const char *name)
    {
        DWORD error = 0;
        handle = client.open(name, &error);
        bool ok = handle != INVALID_HANDLE_VALUE;
        std::printf("device %s %s %s error=%08lx\n", label, name, ok ? "opened" : "failed", error);
        return ok;
    }

    bool version()
    {
        DWORD answer = 0;
        bool ok = request("version", device::Version, nullptr, 0, &answer, sizeof answer);
        if (ok) std::printf("version %s %08lx\n", label, answer);
        return ok;
    }

    bool openPort(const char *port)
    {
        std::memset(&dcb, 0xFF, sizeof dcb); // the client fills only the baud rate
        dcb.BaudRate = Baud;
        config = {};
        config.dcb = device::addressOf(&dcb);
        device::OpenPortRequest record = {};
        std::strncpy(record.portName, port, sizeof record.portName);
        record.flags = RaiseLinesNoWait;
        record.config = device::addressOf(&config);
        return request("open-port", device::OpenPort, &record, sizeof record, nullptr, 0);
    }

    bool queues()
    {
        device::QueueSizeRequest record = {};
        record.inputQueue = record.outputQueue = 4096;
        return request("queues", device::SetQueues, &record, sizeof record, nullptr, 0);
    }

    bool readBlock(int block)
    {
        uint8_t frame[] = {0x03, 0x52, 0x00, uint8_t(block)};
        timing = {};
        timing.fixed = 1000;
        timing.initial = 3000;
        timing.perByte = 100;
        device::FrameRequest record = {device::addressOf(frame), device::addressOf(&timing)};
        std::memset(reply, 0, sizeof reply);
        device::ReplyRecord replyRecord = {device::addressOf(reply)};
        if (!request("block", device::Request, &record, sizeof record, &replyRecord, sizeof replyRecord))
            return false;
        std::printf("block %d reply=", block);
        for (uint32_t i = 0; i < device::frameLength(reply); ++i) std::printf("%02x", reply[i]);
        std::printf("\n");
        return true;
    }

    bool closePort() { return request("close-port", device::ClosePort, nullptr, 0, nullptr, 0); }

    void close()
    {
        if (handle == INVALID_HANDLE_VALUE) return;
        DWORD error = 0;
        client.close(handle, &error);
        handle = INVALID_HANDLE_VALUE;
    }

private:
    const char *label;
    const device::Client &client;
    HANDLE handle = INVALID_HANDLE_VALUE;
    DCB dcb = {};
    device::SerialConfigRecord config = {};
    device::TimingRecord timing = {};
    uint8_t reply[65536 + 16];

    bool request(const char *step, DWORD code, void *input, DWORD inputSize, void *output, DWORD outputSize)
    {
        DWORD returned = 0, error = 0;
        BOOL ok = client.ioctl(handle, code, input, inputSize, output, outputSize, &returned, &error);
        if (!ok) std::printf("%s %s failed status=%08lx\n", step, label, error);
        return ok != FALSE;
    }
};

int ReadRadio(Device &device, const char *port)
{
    std::printf("port %s\n", port);
    bool ok = device.openPort(port) && device.queues();
    for (int block = 0; ok && block < BlockCount; ++block) ok = device.readBlock(block);
    bool closed = device.closePort();
    return ok && closed ? Ok : ReadFailed;
}

int Run(const char *port)
{
    const size_t count = sizeof Classes / sizeof Classes[0];
    device::Client clients[count];
    for (size_t i = 0; i < count; ++i) {
        std::wstring path = RegisteredServer(Classes[i].key);
        std::printf("server %s %s\n", Classes[i].label, path.empty() ? "(none)" : utf8(path.c_str()).c_str());
        if (path.empty() || !LoadServer(path, clients[i])) return finish("no-server", NoServer);
    }
    std::unique_ptr<Device> devices[count];
    for (size_t i = 0; i < count; ++i) {
        devices[i].reset(new Device(Classes[i].label, clients[i]));
        if (!devices[i]->open(Classes[i].deviceName)) return finish("device-open-failed", DeviceOpenFailed);
        if (!devices[i]->version()) return finish("read-failed", ReadFailed);
    }
    int code = port ? ReadRadio(*devices[count - 1], port) : Ok;
    for (size_t i = 0; i < count; ++i) devices[i]->close();
    return code == Ok ? finish("ok", Ok) : finish("read-failed", code);
}

} // namespace

int main(int argc, char **argv)
{
    return Run(argc > 1 ? argv[1] : nullptr);
}
