// The request handlers behind the request frame, one per supported control code,
// and the serial routines they share. Every routine returns a BridgeStatus and
// leaves the last error to the request frame.
#pragma once

#include <cstdint>

#include "device.h"
#include "requests.h"

namespace harlune {

// Handlers, in the order of their control codes.
BridgeStatus OpenPort(DeviceSlot &slot, const RequestBuffers &buffers);
BridgeStatus ClosePort(DeviceSlot &slot, const RequestBuffers &buffers);
BridgeStatus Broadcast(DeviceSlot &slot, const RequestBuffers &buffers);
BridgeStatus Request(DeviceSlot &slot, const RequestBuffers &buffers);
BridgeStatus SetConfiguration(DeviceSlot &slot, const RequestBuffers &buffers);
BridgeStatus GetConfiguration(DeviceSlot &slot, const RequestBuffers &buffers);
BridgeStatus ReadOperation(DeviceSlot &slot, const RequestBuffers &buffers);
BridgeStatus SetQueueSizes(DeviceSlot &slot, const RequestBuffers &buffers);
BridgeStatus Version(DeviceSlot &slot, const RequestBuffers &buffers);

// Applies the clean 8N1 configuration with the baud rate of the record's DCB.
BridgeStatus ApplySerialConfig(DeviceSlot &slot, const SerialConfigRecord *record);

// Total length of the frame whose first bytes are given.
std::uint32_t FrameLength(const std::uint8_t *frame);

// Reads exactly count bytes within timeout milliseconds per wait.
BridgeStatus TimedRead(DeviceSlot &slot, std::uint8_t *buffer, std::uint32_t count,
                       std::uint32_t timeout);

// Reads one whole frame into buffer.
BridgeStatus ReceiveFrame(DeviceSlot &slot, std::uint8_t *buffer, std::uint32_t perByte,
                          std::uint32_t initial);

// Writes the frame, checks its echo and waits for the acknowledgement.
BridgeStatus TransmitFrame(DeviceSlot &slot, const FrameRequest &request);

} // namespace harlune
