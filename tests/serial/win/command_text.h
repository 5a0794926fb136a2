// Reading the numbers and byte strings of the driver programs' commands.
#pragma once

#include <windows.h>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace device {

using Bytes = std::vector<uint8_t>;

// A number written in decimal or with a 0x prefix in hexadecimal.
inline DWORD number(const std::string &text)
{
    return static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 0));
}

// A byte string written as hexadecimal digit pairs, "05A1FF".
inline Bytes parseHex(const std::string &text)
{
    Bytes bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    return bytes;
}

} // namespace device
