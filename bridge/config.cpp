// Serial configuration, queue sizes and the interface version.
#include "handlers.h"

namespace harlune {

BridgeStatus Version(DeviceSlot &, const RequestBuffers &buffers)
{
    if (buffers.output == nullptr) return ERROR_INVALID_PARAMETER;
    *static_cast<std::uint32_t *>(buffers.output) = InterfaceVersion;
    if (buffers.bytesReturned != nullptr) *buffers.bytesReturned = sizeof(std::uint32_t);
    return ERROR_SUCCESS;
}

} // namespace harlune
