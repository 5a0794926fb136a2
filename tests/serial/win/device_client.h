// The CommSBEP device as a client library sees it: the request records, the
// control codes, and the stand-in client's three entry points through which the
// test programs reach the bridge. Records are laid out byte for byte as the
// client libraries pass them; every field offset is checked at compile time.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

namespace device {

enum ControlCode : DWORD {
    OpenPort = 0x220007,
    ClosePort = 0x22000B,
    Broadcast = 0x22000F,
    Request = 0x220013,
    SetConfig = 0x220017,
    GetConfig = 0x22001B,
    ReadFrame = 0x22001F,
    SetQueues = 0x220023,
    Unsupported = 0x220027,
    Version = 0x22002B,
};

// 32-bit address of a record or buffer in this process, as the records hold them.
inline uint32_t addressOf(const void *pointer)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

#pragma pack(push, 1)
struct OpenPortRequest {
    uint32_t unused0;
    char portName[8];
    uint32_t flags;
    uint32_t config;      // SerialConfigRecord
    uint8_t unused20[12];
    uint32_t timing;      // TimingRecord or 0
};
static_assert(sizeof(OpenPortRequest) == 36, "OpenPortRequest size");
static_assert(offsetof(OpenPortRequest, portName) == 4, "portName offset");
static_assert(offsetof(OpenPortRequest, flags) == 12, "flags offset");
static_assert(offsetof(OpenPortRequest, config) == 16, "config offset");
static_assert(offsetof(OpenPortRequest, timing) == 32, "timing offset");

struct SerialConfigRecord {
    uint8_t unused0[8];
    uint32_t dcb;         // DCB
};
static_assert(sizeof(SerialConfigRecord) == 12, "SerialConfigRecord size");
static_assert(offsetof(SerialConfigRecord, dcb) == 8, "dcb offset");

struct QueueSizeRequest {
    uint8_t unused0[12];
    uint32_t inputQueue;
    uint32_t outputQueue;
};
static_assert(sizeof(QueueSizeRequest) == 20, "QueueSizeRequest size");
static_assert(offsetof(QueueSizeRequest, inputQueue) == 12, "inputQueue offset");
static_assert(offsetof(QueueSizeRequest, outputQueue) == 16, "outputQueue offset");

struct TimingRecord {
    uint32_t unused0;
    uint32_t fixed;       // echo/acknowledgement fixed part; acknowledgement wait after open
    uint32_t initial;     // wait for the reply's first byte
    uint32_t perByte;
};
static_assert(sizeof(TimingRecord) == 16, "TimingRecord size");
static_assert(offsetof(TimingRecord, fixed) == 4, "fixed offset");
static_assert(offsetof(TimingRecord, initial) == 8, "initial offset");
static_assert(offsetof(TimingRecord, perByte) == 12, "perByte offset");

struct FrameRequest {
    uint32_t frame;
    uint32_t timing;      // TimingRecord or 0
};
static_assert(sizeof(FrameRequest) == 8, "FrameRequest size");
static_assert(offsetof(FrameRequest, timing) == 4, "timing offset");

struct ReplyRecord {
    uint32_t buffer;
};
static_assert(sizeof(ReplyRecord) == 4, "ReplyRecord size");
#pragma pack(pop)

// Total length of the frame whose first bytes are given.
inline uint32_t frameLength(const uint8_t *frame)
{
    uint32_t high = frame[0] >> 4, low = frame[0] & 0x0F;
    uint32_t header = high == 0x0F ? 2 : 1;
    if (low != 0x0F) return header + low;
    uint32_t body = (uint32_t(frame[header]) << 8) | frame[header + 1];
    return header + 2 + body;
}

// The stand-in client's exports, loaded from its (patched) file.
struct Client {
    using OpenFn = HANDLE(WINAPI *)(const char *, DWORD *);
    using IoctlFn = BOOL(WINAPI *)(HANDLE, DWORD, void *, DWORD, void *, DWORD, DWORD *, DWORD *);
    using CloseFn = BOOL(WINAPI *)(HANDLE, DWORD *);
    OpenFn open = nullptr;
    IoctlFn ioctl = nullptr;
    CloseFn close = nullptr;

    bool load(const char *path)
    {
        return bind(LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    }

    // The entry points of a loaded stand-in client; false for no module.
    bool bind(HMODULE module)
    {
        if (!module) return false;
        open = reinterpret_cast<OpenFn>(reinterpret_cast<void *>(GetProcAddress(module, "StandinOpen")));
        ioctl = reinterpret_cast<IoctlFn>(reinterpret_cast<void *>(GetProcAddress(module, "StandinIoctl")));
        close = reinterpret_cast<CloseFn>(reinterpret_cast<void *>(GetProcAddress(module, "StandinClose")));
        return open && ioctl && close;
    }
};

} // namespace device
