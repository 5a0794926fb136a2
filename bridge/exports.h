// The bridge's own exports, with kernel32's signatures and calling convention.
#pragma once

#include <cstdint>

#include "platform.h"

extern "C" {

// Creating with a device name claims a free table slot and returns its address as the handle;
// control requests on that handle reach the slot's handlers and leave their status as the last
// error, and closing the handle also closes the slot's port and frees the slot.
harlune::Handle HARLUNE_WINAPI BridgeCreateFileA(const char *name, std::uint32_t access,
                                                 std::uint32_t share, void *security,
                                                 std::uint32_t disposition, std::uint32_t flags,
                                                 harlune::Handle templateFile);
harlune::Bool HARLUNE_WINAPI BridgeCloseHandle(harlune::Handle handle);
harlune::Bool HARLUNE_WINAPI BridgeDeviceIoControl(harlune::Handle device, std::uint32_t code,
                                                   void *input, std::uint32_t inputSize,
                                                   void *output, std::uint32_t outputSize,
                                                   std::uint32_t *bytesReturned, void *overlapped);
}
