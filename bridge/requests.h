// The CommSBEP device interface: its ten I/O control codes and the records the
// client libraries pass by address. The records live in the calling process and
// are read and written in place; their address fields are 32-bit pointers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"

namespace harlune {

// Device type 0x22, functions 1 to 10, METHOD_NEITHER, FILE_ANY_ACCESS.
constexpr std::uint32_t OpenPortCode = 0x220007;
constexpr std::uint32_t ClosePortCode = 0x22000B;
constexpr std::uint32_t BroadcastCode = 0x22000F;
constexpr std::uint32_t RequestCode = 0x220013;
constexpr std::uint32_t SetConfigurationCode = 0x220017;
constexpr std::uint32_t GetConfigurationCode = 0x22001B;
constexpr std::uint32_t ReadCode = 0x22001F;
constexpr std::uint32_t QueueSizeCode = 0x220023;
constexpr std::uint32_t UnsupportedCode = 0x220027;
constexpr std::uint32_t VersionCode = 0x22002B;

// The interface version the client libraries expect.
constexpr std::uint32_t InterfaceVersion = 0x00020200;

// The byte with which the radio side acknowledges an open and every frame.
constexpr std::uint8_t Acknowledgement = 0x50;

// Bits of the open request's flags word (kept in DeviceSlot::openFlags).
constexpr std::uint32_t NoEchoFlag = 0x02;
constexpr std::uint32_t RaiseLinesFlag = 0x04;
constexpr std::uint32_t NoAckWaitFlag = 0x08;

#pragma pack(push, 1)

struct TimingRecord {
    std::uint32_t unused;
    std::uint32_t fixedTimeout;   // echo and acknowledgement; the open's acknowledgement wait
    std::uint32_t initialTimeout; // the reply's first byte
    std::uint32_t perByteTimeout;
};
static_assert(sizeof(TimingRecord) == 16);
static_assert(offsetof(TimingRecord, fixedTimeout) == 4);
static_assert(offsetof(TimingRecord, initialTimeout) == 8);
static_assert(offsetof(TimingRecord, perByteTimeout) == 12);

struct SerialConfigRecord {
    std::uint8_t unused[8];
    Dcb *dcb;
};
static_assert(sizeof(SerialConfigRecord) == 12);
static_assert(offsetof(SerialConfigRecord, dcb) == 8);

struct OpenPortRequest {
    std::uint8_t unused[4];
    char portName[8];
    std::uint32_t flags;
    SerialConfigRecord *config;
    std::uint8_t unused2[12];
    TimingRecord *timing;
};
static_assert(sizeof(OpenPortRequest) == 36);
static_assert(offsetof(OpenPortRequest, portName) == 4);
static_assert(offsetof(OpenPortRequest, flags) == 12);
static_assert(offsetof(OpenPortRequest, config) == 16);
static_assert(offsetof(OpenPortRequest, timing) == 32);

struct QueueSizeRequest {
    std::uint8_t unused[12];
    std::uint32_t inputQueue;
    std::uint32_t outputQueue;
};
static_assert(sizeof(QueueSizeRequest) == 20);
static_assert(offsetof(QueueSizeRequest, inputQueue) == 12);
static_assert(offsetof(QueueSizeRequest, outputQueue) == 16);

struct FrameRequest {
    const std::uint8_t *frame;
    TimingRecord *timing;
};
static_assert(sizeof(FrameRequest) == 8);
static_assert(offsetof(FrameRequest, timing) == 4);

struct ReplyRecord {
    std::uint8_t *buffer;
};
static_assert(sizeof(ReplyRecord) == 4);

#pragma pack(pop)

} // namespace harlune
