#include "serial/LineSettings.h"

#include "serial/NetworkAddress.h"
#include "serial/NetworkProbe.h"
#include "serial/PortDevices.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

namespace {
speed_t BaudConstant(unsigned baud)
{
    switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    default: return B0;
    }
}

// Unix98 pseudo-terminal devices (majors 136 to 143). They carry no line: the driver
// always keeps 8 bits without parity, and the C library reports that as a failure.
bool IsPseudoTerminal(int fd)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}


// Changes only what the line settings name, as the driver's other state (flow
// control, special characters) stays the user's. The setting Linux cannot express.
LineSetting ApplyLine(termios& tio, unsigned baud, BYTE byteSize, BYTE stopBits, BYTE parity)
{
    const speed_t speed = BaudConstant(baud);
    if (speed == B0)
        return LineSetting::BaudRate;
    tcflag_t size;
    switch (byteSize) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return LineSetting::DataBits;
    }
    tcflag_t cflag = tio.c_cflag & ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
    cflag |= size | CREAD | CLOCAL;
    // termios has no one and a half stop bits. CSTOPB with 5 data bits gives 1.5 on
    // some UARTs and 2 on others, so neither request can be trusted to that pair.
    switch (stopBits) {
    case 0: break;
    case 2: if (byteSize == 5) return LineSetting::StopBits; cflag |= CSTOPB; break;
    default: return LineSetting::StopBits;
    }
    switch (parity) {
    case 0: break;
    case 1: cflag |= PARENB | PARODD; break;
    case 2: cflag |= PARENB; break;
    case 3: cflag |= PARENB | PARODD | CMSPAR; break;
    case 4: cflag |= PARENB | CMSPAR; break;
    default: return LineSetting::Parity;
    }
    tio.c_cflag = cflag;
    tio.c_iflag |= INPCK;  // parity checking on, as the line state asks for in every case
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0)
        return LineSetting::BaudRate;
    return LineSetting::None;
}
}

const char* StopBitsLimitText()
{
    return "Linux has no 1.5 stop bits";
}

LineSetting SetLineSettings(int fd, unsigned baud, BYTE dataBits, BYTE stopBits, BYTE parity)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return LineSetting::State;
    if (const LineSetting refused = ApplyLine(tio, baud, dataBits, stopBits, parity); refused != LineSetting::None)
        return refused;
    // tcsetattr succeeds when any part of the request was carried out: a driver that
    // cannot do a setting keeps its own and says nothing. What took is read back.
    // On a pseudo-terminal (the simulated drive) data bits and parity have no
    // meaning; the settings count as taken when the rest of them were.
    const bool pty = IsPseudoTerminal(fd);
    const bool set = ::tcsetattr(fd, TCSANOW, &tio) == 0;
    const int setError = errno;
    termios now{};
    if (::tcgetattr(fd, &now) != 0)
        return LineSetting::State;
    if (cfgetospeed(&now) != cfgetospeed(&tio))
        return LineSetting::BaudRate;
    if ((now.c_cflag & CSTOPB) != (tio.c_cflag & CSTOPB))
        return LineSetting::StopBits;
    if (!pty && (now.c_cflag & CSIZE) != (tio.c_cflag & CSIZE))
        return LineSetting::DataBits;
    constexpr tcflag_t kParity = PARENB | PARODD | CMSPAR;
    if (!pty && (now.c_cflag & kParity) != (tio.c_cflag & kParity))
        return LineSetting::Parity;
    if (!set && !pty) {
        errno = setError;
        return LineSetting::State;
    }
    return LineSetting::None;
}

LineSetting ProbeSerialLine(int port, unsigned baud, BYTE dataBits, BYTE stopBits, BYTE parity)
{
    if (const std::string device = GetPortDevice(port); IsNetworkPortName(device))
        return ProbeNetworkLine(device, baud, dataBits, stopBits, parity);
    const int fd = OpenSerialDevice(GetPortDevice(port));
    if (fd < 0)
        return LineSetting::State;
    termios found{};
    const bool saved = ::tcgetattr(fd, &found) == 0;
    const LineSetting refused = SetLineSettings(fd, baud, dataBits, stopBits, parity);
    const int error = errno;
    if (saved)
        ::tcsetattr(fd, TCSANOW, &found);
    CloseSerialDevice(fd);
    errno = error;
    return refused;
}
