// Timed reads from the port and the reception of whole frames.
#include "handlers.h"
#include "log.h"

namespace harlune {
namespace {

// Builds frame reception on one timed read. ReceiveFrame reads the first byte, then any further
// header and length bytes, and then the body, since each stage tells how much the next must fetch.
// A short or failed read ends the frame with its status.
constexpr std::uint32_t LongestWait = 60000;
constexpr std::uint32_t WaitMargin = 10;
constexpr std::uint32_t WriteTimeout = 1000;
constexpr std::uint32_t LongestReceivedFrame = 65535;
constexpr std::uint32_t ReadPerByte = 5;
constexpr std::uint32_t ReadInitial = 50;

} // namespace

// Header bytes: 1, or 2 when the high nibble is 0xF. A low nibble of 0xF means
// that two bytes after the header hold the body length, most significant first;
// any other low nibble is the body length itself.
std::uint32_t FrameLength(const std::uint8_t *frame)
{
    // Bytes 0x3F 0x01 0x02 give 1 + 2 + 258 = 261, while 0xF3 gives 2 + 3 = 5.
    std::uint32_t headerBytes = (frame[0] >> 4) == 0xF ? 2 : 1;
    if ((frame[0] & 0x0F) != 0x0F) return headerBytes + (frame[0] & 0x0F);
    std::uint32_t body = (static_cast<std::uint32_t>(frame[headerBytes]) << 8) | frame[headerBytes + 1];
    return headerBytes + 2 + body;
}

BridgeStatus TimedRead(DeviceSlot &slot, std::uint8_t *buffer, std::uint32_t count, std::uint32_t timeout)
{
    if (slot.portHandle == InvalidHandle) return PortClosed;
    CommTimeouts timeouts = {};
    // Capping before adding keeps the sum from overflowing, and the margin keeps it above zero,
    // which Win32 would take as no read timeout at all.
    timeouts.ReadTotalTimeoutConstant = (timeout < LongestWait ? timeout : LongestWait) + WaitMargin;
    timeouts.WriteTotalTimeoutConstant = WriteTimeout;
    if (!win32::SetCommTimeouts(slot.portHandle, &timeouts))
        return ReportNativeFailure(slot, "timeouts-fault", ReadFailure);

    std::uint32_t received = 0;
    while (received < count) {
        std::uint32_t delivered = 0;
        if (!win32::ReadFile(slot.portHandle, buffer + received, count - received, &delivered, nullptr))
            return ReportNativeFailure(slot, "read-fault", ReadFailure);
        // A successful read of zero bytes means the wait ran out. Partial deliveries loop again,
        // each with a fresh timeout.
        if (delivered == 0) break;
        received += delivered;
    }
    LogEvent("rx", count, received);
    return received == count ? ERROR_SUCCESS : ReadIncomplete;
}

BridgeStatus ReceiveFrame(DeviceSlot &slot, std::uint8_t *buffer, std::uint32_t perByte, std::uint32_t initial)
{
    BridgeStatus status = TimedRead(slot, buffer, 1, initial + perByte);
    if (status != ERROR_SUCCESS) return status;

    std::uint32_t headerRest = 0;
    if ((buffer[0] & 0x0F) == 0x0F) {
        // Two length bytes, plus the second header byte when the high nibble is 0xF.
        headerRest = (buffer[0] >> 4) == 0xF ? 3 : 2;
        status = TimedRead(slot, buffer + 1, headerRest, headerRest * perByte);
        if (status != ERROR_SUCCESS) return status;
    }
    std::uint32_t total = FrameLength(buffer);
    // The length field alone can reach 65535, so with its header a frame may exceed the limit;
    // this is refused before the body is read.
    if (total > LongestReceivedFrame) return ERROR_INVALID_DATA;
    // Nothing is left for an empty body: 0x10 has total 1, and 0x1F 0x00 0x00 has total 3 with
    // headerRest 2.
    if (total <= headerRest + 1) return ERROR_SUCCESS;
    std::uint32_t remaining = total - headerRest - 1;
    // For 0x83 the total is 4, so 3 bytes remain; at 5 ms per byte that asks for 15 ms, 25 with
    // the margin.
    return TimedRead(slot, buffer + headerRest + 1, remaining, remaining * perByte);
}

BridgeStatus ReadOperation(DeviceSlot &slot, const RequestBuffers &buffers)
{
    auto reply = static_cast<const ReplyRecord *>(buffers.output);
    if (reply == nullptr || reply->buffer == nullptr) return ERROR_INVALID_PARAMETER;
    return ReceiveFrame(slot, reply->buffer, ReadPerByte, ReadInitial);
}

} // namespace harlune
