// The request handlers behind the request frame, one per supported control code,
// and the serial routines they share.
#pragma once

#include <cstdint>

#include "device.h"
#include "requests.h"

namespace harlune {

BridgeStatus Version(DeviceSlot &slot, const RequestBuffers &buffers);

} // namespace harlune
