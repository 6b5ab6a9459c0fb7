#pragma once
// The line settings CSerialPort can put on a Linux serial port. termios knows no
// one and a half stop bits, no 4 data bits and only the baud rates below.

#include <cstdint>

inline constexpr unsigned kSettableBaudRates[] = {
    50,    75,    110,   134,    150,    200,    300,    600,    1200,    1800,    2400,    4800,    9600,
    19200, 38400, 57600, 115200, 230400, 460800, 500000, 576000, 921600, 1000000, 1152000, 1500000, 2000000,
};
inline constexpr int kMinDataBits = 5;
inline constexpr int kMaxDataBits = 8;

constexpr bool IsSettableBaudRate(unsigned baud)
{
    for (const unsigned rate : kSettableBaudRates)
        if (rate == baud)
            return true;
    return false;
}
