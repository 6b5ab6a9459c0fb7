#pragma once
// The line settings of a serial port (baud rate, data bits, stop bits, parity) on a
// terminal device (Linux) or a COM port's handle (Windows), and which of them a port
// refused.

#include "platform/Win32Defs.h"
#include "serial/SerialHandles.h"

#include <cstdint>
#include <string>

enum class LineSetting
{
    None,      // all taken
    BaudRate,
    DataBits,
    StopBits,  // also two stop bits with five data bits, which termios cannot tell from 1.5
    Parity,
    State,     // the line state itself could not be read or written (the system's error code tells why)
};

// Sets the line of an open port; stopBits 0 one, 1 one and a half, 2 two; parity
// 0 none, 1 odd, 2 even, 3 mark, 4 space. The line is left binary and transparent,
// as the port made it at open (on Windows it is made so again: TransparentLine);
// the special characters stay the driver's. The first setting the driver did not
// take is the answer, None when all took; on State the system's last error says why.
LineSetting SetLineSettings(PortHandle port, unsigned baud, BYTE dataBits, BYTE stopBits, BYTE parity);

#ifdef _WIN32
// The line state the link needs, whatever another program left in the port: binary,
// parity checked, no software or hardware flow control (a 0x11 or 0x13 of an answer
// would be taken as XON/XOFF, a CTS held low would stop every request), no NUL
// stripping, no abort on error, no error character, DSR ignored, DTR and RTS on.
// RTS toggles only when rtsToggle (the port's RS-485 mode). Rate, data bits, parity,
// stop bits and the special characters stay as found.
DCB TransparentLine(const DCB& found, bool rtsToggle);
// The write time-outs for baud: a request goes out in twice its time on the wire
// and a second more, or the write ends as a failed one; a CTS held off cannot hold a
// write (and the next request) until the port closes. The read time-outs stay.
COMMTIMEOUTS WriteTimeouts(const COMMTIMEOUTS& found, unsigned baud);
#endif

// Whether the serial device of COMn takes those settings now: it is opened as the
// port opens it, the settings are tried, and the line is put back as it was found.
// State with the system's last error when the device cannot be opened.
LineSetting ProbeSerialLine(int port, unsigned baud, BYTE dataBits, BYTE stopBits, BYTE parity);

// "the port cannot take 1.5 stop bits", with the value that was asked for; error is
// the system's error code that goes with State.
std::string DescribeRefusedSetting(LineSetting refused, unsigned baud, BYTE dataBits, BYTE stopBits, BYTE parity,
                                   int error = 0);

// Why the CLI takes 1 or 2 stop bits only, in the platform's words.
const char* StopBitsLimitText();

// What the CLI accepts: the rates and data bits SetLineSettings can put on a port.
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
