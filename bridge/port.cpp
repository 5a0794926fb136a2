// Opening and closing the COM port bound to a device slot.
#include <cstdio>

#include "handlers.h"
#include "log.h"

namespace harlune {
namespace {

// Binds a COM port to a slot and releases it again. OpenPort replaces the slot's old port, sets
// queues, serial settings and control lines in that order, and may then wait for an
// acknowledgement byte. ClosePort lowers the lines while the handle is still open.
constexpr std::uint32_t OpenRequestSize = 36;
constexpr std::uint32_t QueueSize = 0x1000;
constexpr std::uint32_t DefaultOpenAckTimeout = 10;

} // namespace

BridgeStatus OpenPort(DeviceSlot &slot, const RequestBuffers &buffers)
{
    if (buffers.input == nullptr || buffers.inputSize < OpenRequestSize) return ERROR_INVALID_PARAMETER;
    const auto &request = *static_cast<const OpenPortRequest *>(buffers.input);

    char path[260];
    // The precision stops after 8 characters, so a name that fills 8 bytes needs no terminator.
    // The device prefix is what lets ports above COM9 open.
    std::snprintf(path, sizeof path, "\\\\.\\%.8s", request.portName);
    // The port is opened with share mode 0, so reopening the same port would fail while the old
    // handle is still open.
    DropPort(slot);
    slot.portHandle = win32::CreateFileA(path, GenericReadWrite, 0, nullptr, OpenExisting, 0, nullptr);
    if (slot.portHandle == InvalidHandle) {
        // A failed open has already left InvalidHandle in the slot, so there is no port to drop.
        std::uint32_t error = win32::GetLastError();
        LogEvent("open-fault", error, 0);
        return OpenFailure;
    }
    slot.openFlags = request.flags;

    if (!win32::SetupComm(slot.portHandle, QueueSize, QueueSize))
        return ReportNativeFailure(slot, "setup-fault", ConfigFailure);
    if (!win32::PurgeComm(slot.portHandle, PurgeTxClear | PurgeRxClear))
        return ReportNativeFailure(slot, "purge-open-fault", ConfigFailure);
    BridgeStatus status = ApplySerialConfig(slot, request.config);
    if (status != ERROR_SUCCESS) return status;

    bool raise = (slot.openFlags & RaiseLinesFlag) != 0;
    if (!win32::EscapeCommFunction(slot.portHandle, raise ? SetDtr : ClrDtr))
        return ReportNativeFailure(slot, "lines-fault", ConfigFailure);
    if (!win32::EscapeCommFunction(slot.portHandle, raise ? SetRts : ClrRts))
        return ReportNativeFailure(slot, "lines-fault", ConfigFailure);

    // The wait happens only with RaiseLinesFlag set and NoAckWaitFlag clear; the other three
    // combinations finish here.
    if ((slot.openFlags & (RaiseLinesFlag | NoAckWaitFlag)) != RaiseLinesFlag) return ERROR_SUCCESS;
    std::uint32_t timeout = request.timing ? request.timing->fixedTimeout : DefaultOpenAckTimeout;
    std::uint8_t answer = 0;
    status = TimedRead(slot, &answer, 1, timeout);
    if (status != ERROR_SUCCESS) return status;
    return answer == Acknowledgement ? ERROR_SUCCESS : AckInvalid;
}

BridgeStatus ClosePort(DeviceSlot &slot, const RequestBuffers &)
{
    if (slot.portHandle == InvalidHandle) return ERROR_SUCCESS;
    // Results are ignored because the port is closed whatever the lines do.
    win32::EscapeCommFunction(slot.portHandle, ClrDtr);
    win32::EscapeCommFunction(slot.portHandle, ClrRts);
    DropPort(slot);
    return ERROR_SUCCESS;
}

} // namespace harlune
