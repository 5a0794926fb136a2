// Frame exchange: transmission with echo and acknowledgement, and the request
// that adds the reception of the reply.
#include <cstring>

#include "handlers.h"
#include "log.h"

namespace harlune {
namespace {

constexpr std::uint32_t LongestTransmittedFrame = 65536;
constexpr std::uint32_t DefaultFixed = 100;
constexpr std::uint32_t DefaultPerByte = 10;
constexpr std::uint32_t DefaultInitial = 500;

// The frame's first three bytes as one number, first byte highest; positions
// beyond a shorter frame's end count as 0 and are not read.
std::uint32_t HeaderBytes(const std::uint8_t *frame, std::uint32_t length)
{
    std::uint32_t value = static_cast<std::uint32_t>(frame[0]) << 16;
    if (length > 1) value |= static_cast<std::uint32_t>(frame[1]) << 8;
    if (length > 2) value |= frame[2];
    return value;
}

// The caller's records and the buffers they point to must be there; their
// sizes are the caller's business.
bool HasFrame(const FrameRequest *request)
{
    return request != nullptr && request->frame != nullptr;
}

bool HasReplyBuffer(const ReplyRecord *reply)
{
    return reply != nullptr && reply->buffer != nullptr;
}

} // namespace

BridgeStatus TransmitFrame(DeviceSlot &slot, const FrameRequest &request)
{
    const std::uint8_t *frame = request.frame;
    std::uint32_t length = FrameLength(frame);
    if (slot.portHandle == InvalidHandle) return PortClosed;
    if (length > LongestTransmittedFrame) return FrameTooLong;

    if (!win32::PurgeComm(slot.portHandle, PurgeRxClear))
        return ReportNativeFailure(slot, "purge-fault", WriteFailure);
    LogEvent("tx-header", length, HeaderBytes(frame, length));
    std::uint32_t written = 0;
    if (!win32::WriteFile(slot.portHandle, frame, length, &written, nullptr))
        return ReportNativeFailure(slot, "write-fault", WriteFailure);
    if (written < length) {
        LogEvent("short-write", length, written);
        DropPort(slot);
        return WriteFailure;
    }

    const TimingRecord *timing = request.timing;
    std::uint32_t perByte = timing ? timing->perByteTimeout : DefaultPerByte;
    std::uint32_t fixed = timing ? timing->fixedTimeout : DefaultFixed;
    std::uint32_t timeout = perByte * length + fixed;

    if (!(slot.openFlags & NoEchoFlag)) {
        std::uint8_t echo[LongestTransmittedFrame]; // 64 KiB of the calling thread's stack
        if (TimedRead(slot, echo, length, timeout) != ERROR_SUCCESS) return EchoMissing;
        if (std::memcmp(echo, frame, length) != 0) return EchoMismatch;
    }
    std::uint8_t answer = 0;
    if (TimedRead(slot, &answer, 1, timeout) != ERROR_SUCCESS) return AckMissing;
    return answer == Acknowledgement ? ERROR_SUCCESS : AckInvalid;
}

BridgeStatus Broadcast(DeviceSlot &slot, const RequestBuffers &buffers)
{
    auto request = static_cast<const FrameRequest *>(buffers.input);
    if (!HasFrame(request)) return ERROR_INVALID_PARAMETER;
    return TransmitFrame(slot, *request);
}

BridgeStatus Request(DeviceSlot &slot, const RequestBuffers &buffers)
{
    auto request = static_cast<const FrameRequest *>(buffers.input);
    auto reply = static_cast<const ReplyRecord *>(buffers.output);
    if (!HasFrame(request) || !HasReplyBuffer(reply)) return ERROR_INVALID_PARAMETER;

    BridgeStatus status = TransmitFrame(slot, *request);
    if (status != ERROR_SUCCESS) return status;
    const TimingRecord *timing = request->timing;
    std::uint32_t perByte = timing ? timing->perByteTimeout : DefaultPerByte;
    std::uint32_t initial = timing ? timing->initialTimeout : DefaultInitial;
    return ReceiveFrame(slot, reply->buffer, perByte, initial);
}

} // namespace harlune
