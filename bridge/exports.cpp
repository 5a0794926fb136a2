// The bridge's own three entry points. Names other than the two CommSBEP device
// names, and handles that are not bridge handles, go on to kernel32 unchanged.
#include "exports.h"

#include "handlers.h"
#include "log.h"

namespace harlune {
namespace {

constexpr const char *DeviceNames[] = {"\\\\.\\Commsbep", "\\\\.\\Vcomsbep.vxd"};
constexpr std::uint32_t RequestCount = 10;

// Indexed by the request index; an empty entry is a code without a handler.
constexpr RequestHandler requestTable[RequestCount] = {
    OpenPort,         // 0x220007
    ClosePort,        // 0x22000B
    Broadcast,        // 0x22000F
    Request,          // 0x220013
    SetConfiguration, // 0x220017
    GetConfiguration, // 0x22001B
    ReadOperation,    // 0x22001F
    SetQueueSizes,    // 0x220023
    nullptr,          // 0x220027: not supported, like any code outside the table
    Version,          // 0x22002B
};

bool IsDeviceName(const char *name)
{
    for (const char *device : DeviceNames) {
        if (CompareNoCase(name, device) == 0) return true;
    }
    return false;
}

// The codes 0x220007 + 4k, k = 0..9, map to 0..9; every other code maps above 9.
std::uint32_t RequestIndex(std::uint32_t code)
{
    std::uint32_t offset = code - OpenPortCode;
    return (offset >> 2) | (offset << 30);
}

} // namespace
} // namespace harlune

using namespace harlune;

extern "C" Handle HARLUNE_WINAPI BridgeCreateFileA(const char *name, std::uint32_t access,
                                                   std::uint32_t share, void *security,
                                                   std::uint32_t disposition, std::uint32_t flags,
                                                   Handle templateFile)
{
    if (name == nullptr || !IsDeviceName(name))
        return win32::CreateFileA(name, access, share, security, disposition, flags, templateFile);
    for (std::uint32_t index = 0; index < DeviceSlotCount; ++index) {
        DeviceSlot &slot = deviceTable[index];
        if (slot.portHandle != nullptr) continue;
        slot.portHandle = InvalidHandle;
        slot.openFlags = 0;
        LogEvent("create-v3", index, 0);
        return &slot;
    }
    win32::SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return InvalidHandle;
}

extern "C" Bool HARLUNE_WINAPI BridgeCloseHandle(Handle handle)
{
    DeviceSlot *slot = LookupDeviceSlot(handle);
    if (slot == nullptr) return win32::CloseHandle(handle);
    if (slot->portHandle != InvalidHandle) win32::CloseHandle(slot->portHandle);
    slot->portHandle = nullptr;
    return 1;
}

extern "C" Bool HARLUNE_WINAPI BridgeDeviceIoControl(Handle device, std::uint32_t code, void *input,
                                                     std::uint32_t inputSize, void *output,
                                                     std::uint32_t outputSize,
                                                     std::uint32_t *bytesReturned, void *overlapped)
{
    DeviceSlot *slot = LookupDeviceSlot(device);
    if (slot == nullptr)
        return win32::DeviceIoControl(device, code, input, inputSize, output, outputSize,
                                      bytesReturned, overlapped);
    if (bytesReturned != nullptr) *bytesReturned = 0;
    LogEvent("ioctl", code, inputSize);

    std::uint32_t index = RequestIndex(code);
    RequestHandler handler = index < RequestCount ? requestTable[index] : nullptr;
    BridgeStatus status = ERROR_NOT_SUPPORTED;
    if (handler != nullptr) status = handler(*slot, RequestBuffers{input, inputSize, output, bytesReturned});

    LogEvent("result", code, status);
    win32::SetLastError(status);
    return status == ERROR_SUCCESS;
}
