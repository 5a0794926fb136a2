// The device table: one DeviceSlot per open CommSBEP device handle. A bridge
// handle is the address of its slot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform.h"
#include "status.h"

namespace harlune {

#pragma pack(push, 1)
struct DeviceSlot {
    Handle portHandle;       // 0: free; InvalidHandle: live without a port; else the COM port
    std::uint32_t openFlags; // flags word of the open request that opened the current port
};
#pragma pack(pop)
static_assert(sizeof(DeviceSlot) == 8 && offsetof(DeviceSlot, openFlags) == 4);

constexpr std::size_t DeviceSlotCount = 16;
extern DeviceSlot deviceTable[DeviceSlotCount];

// The in-use slot whose address the handle is, or null.
DeviceSlot *LookupDeviceSlot(Handle handle);

// The caller's buffers of one I/O control request, as the request frame passes
// them to a handler.
struct RequestBuffers {
    void *input;
    std::uint32_t inputSize;
    void *output;
    std::uint32_t *bytesReturned;
};

using RequestHandler = BridgeStatus (*)(DeviceSlot &slot, const RequestBuffers &buffers);

// Closes the slot's port, if it has one, leaving the slot live without a port.
void DropPort(DeviceSlot &slot);

// A Win32 call on the slot's port has just failed: logs the tag with the call's
// error and the status, closes the port and returns the status.
BridgeStatus ReportNativeFailure(DeviceSlot &slot, const char *tag, BridgeStatus status);

#if defined(HARLUNE_TEST_HOOKS)
// Test builds only: every slot free again, as in a freshly loaded library.
void ResetDeviceTableForTests();
#endif

} // namespace harlune
