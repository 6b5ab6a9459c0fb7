#pragma once
#include <cstdint>

// The communication settings in force; copied whole into and out of the settings dialog.
struct CommSettings
{
    std::int32_t address = 0;   // 1 … 30 once the settings dialog was confirmed; never stored
    std::int32_t port = 0;      // 1 … 8 = COM1 … COM8, 9 = USB
    std::int32_t baudRate = 0;
    std::uint8_t parity = 0;    // 0 none, 1 odd, 2 even
    std::uint8_t dataBits = 0;  // 4 … 8
    std::uint8_t stopBits = 0;  // 0 one, 1 one and a half, 2 two
};

constexpr std::int32_t kUsbPort = 9;
