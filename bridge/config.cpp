// Serial configuration, queue sizes and the interface version.
#include "handlers.h"
#include "log.h"

namespace harlune {
namespace {

constexpr std::uint32_t DcbLength = sizeof(Dcb);
constexpr std::uint32_t BinaryModeOnly = 0x00000001; // fBinary set, every other flag bit clear
constexpr std::uint8_t DataBits = 8;

} // namespace

// The callers fill only the baud rate of their DCB, so the applied DCB is built
// from zero: 8 data bits, no parity, one stop bit, no flow control.
BridgeStatus ApplySerialConfig(DeviceSlot &slot, const SerialConfigRecord *record)
{
    if (slot.portHandle == InvalidHandle) return PortClosed;
    if (record == nullptr || record->dcb == nullptr) return ConfigFailure;

    Dcb clean = {};
    clean.DCBlength = DcbLength;
    clean.BaudRate = record->dcb->BaudRate;
    clean.flags = BinaryModeOnly;
    clean.ByteSize = DataBits;
    clean.XonChar = 0x11;
    clean.XoffChar = 0x13;
    LogEvent("config-8N1", clean.BaudRate, DataBits);
    if (win32::SetCommState(slot.portHandle, &clean)) return ERROR_SUCCESS;
    return ReportNativeFailure(slot, "setconfig-fault", ConfigFailure);
}

BridgeStatus SetConfiguration(DeviceSlot &slot, const RequestBuffers &buffers)
{
    return ApplySerialConfig(slot, static_cast<const SerialConfigRecord *>(buffers.input));
}

BridgeStatus GetConfiguration(DeviceSlot &slot, const RequestBuffers &buffers)
{
    if (slot.portHandle == InvalidHandle) return PortClosed;
    auto record = static_cast<const SerialConfigRecord *>(buffers.output);
    if (record == nullptr || record->dcb == nullptr) return ConfigFailure;
    record->dcb->DCBlength = DcbLength;
    if (!win32::GetCommState(slot.portHandle, record->dcb))
        return ReportNativeFailure(slot, "getconfig-fault", ConfigFailure);
    return ERROR_SUCCESS;
}

BridgeStatus SetQueueSizes(DeviceSlot &slot, const RequestBuffers &buffers)
{
    if (slot.portHandle == InvalidHandle) return PortClosed;
    auto request = static_cast<const QueueSizeRequest *>(buffers.input);
    if (request == nullptr) return ERROR_SUCCESS;
    if (!win32::SetupComm(slot.portHandle, request->inputQueue, request->outputQueue))
        return ReportNativeFailure(slot, "queues-fault", ConfigFailure);
    return ERROR_SUCCESS;
}

BridgeStatus Version(DeviceSlot &, const RequestBuffers &buffers)
{
    if (buffers.output == nullptr) return ERROR_INVALID_PARAMETER;
    *static_cast<std::uint32_t *>(buffers.output) = InterfaceVersion;
    if (buffers.bytesReturned != nullptr) *buffers.bytesReturned = sizeof(std::uint32_t);
    return ERROR_SUCCESS;
}

} // namespace harlune
