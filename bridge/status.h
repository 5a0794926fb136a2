// Outcome of every request on a bridge device handle. The request frame leaves
// the value in the caller's last error; 0 is success, the small values are Win32
// error codes, the 0xECEC values the CommSBEP protocol's own codes. The bridge
// produces no other value.
#pragma once

#include <cstdint>

#ifdef ERROR_SUCCESS
#error "status.h and windows.h must not meet in one translation unit"
#endif

namespace harlune {

enum BridgeStatus : std::uint32_t {
    ERROR_SUCCESS = 0x00000000,
    ERROR_TOO_MANY_OPEN_FILES = 0x00000004,
    ERROR_INVALID_DATA = 0x0000000D,
    ERROR_NOT_SUPPORTED = 0x00000032,
    ERROR_INVALID_PARAMETER = 0x00000057,
    OpenFailure = 0xECEC0003,
    PortClosed = 0xECEC0004,
    AckInvalid = 0xECEC0009,
    EchoMismatch = 0xECEC000B,
    AckMissing = 0xECEC000C,
    EchoMissing = 0xECEC000D,
    ReadIncomplete = 0xECEC000E,
    ReadFailure = 0xECEC0011,
    FrameTooLong = 0xECEC0013,
    ConfigFailure = 0xECEC0017,
    WriteFailure = 0xECEC0019,
};

} // namespace harlune
