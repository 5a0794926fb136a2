// The device table and the closing of a slot's port on a native failure.
#include "device.h"

#include <cstring>

#include "log.h"

namespace harlune {

// Callers hold addresses into this table as handles, and a handle is only compared with the slot
// addresses, so a foreign value is not dereferenced here.
DeviceSlot deviceTable[DeviceSlotCount];

DeviceSlot *LookupDeviceSlot(Handle handle)
{
    for (DeviceSlot &slot : deviceTable) {
        if (handle == static_cast<Handle>(&slot)) return slot.portHandle ? &slot : nullptr;
    }
    return nullptr;
}

void DropPort(DeviceSlot &slot)
{
    Handle port = slot.portHandle;
    slot.portHandle = InvalidHandle;
    if (port != nullptr && port != InvalidHandle) win32::CloseHandle(port);
}

BridgeStatus ReportNativeFailure(DeviceSlot &slot, const char *tag, BridgeStatus status)
{
    // Taken first, because LogEvent and CloseHandle make Win32 calls of their own that can
    // overwrite the last error.
    std::uint32_t error = win32::GetLastError();
    LogEvent(tag, error, status);
    DropPort(slot);
    return status;
}

#if defined(HARLUNE_TEST_HOOKS)
void ResetDeviceTableForTests()
{
    std::memset(deviceTable, 0, sizeof deviceTable);
}
#endif

} // namespace harlune
