/*
 * Puts an open serial port into RS-485 mode through the TIOCGRS485 and TIOCSRS485 ioctls, and
 * takes it out again. Entering reads the present state first, because the request is built from it
 * and leaving writes it back. A failure is a positive errno value or a negative kRs485 code, and
 * the refusal text is chosen by which one it is.
 */
#include "serial/Rs485.h"

#include "platform/SystemError.h"
#include "serial/CSerialPort.h"
#include "serial/PortDevices.h"

#include <cerrno>
#include <sys/ioctl.h>

int EnterPortRs485(int fd, const Rs485Settings& settings, serial_rs485& found, bool& saved)
{
    saved = false;
    if (!settings.Problem().empty())
        return kRs485BadSetting;
    found = serial_rs485{};
    if (::ioctl(fd, TIOCGRS485, &found) != 0)
        return errno;
    serial_rs485 wanted = MakeSerialRs485(settings, found);
    if (::ioctl(fd, TIOCSRS485, &wanted) != 0)
        return errno;
    // Set before the flag check: once the driver has taken the request there is a state to put
    // back, even when kRs485NotKept is returned.
    saved = true;
    // The driver answers with what it put in force: a mode it dropped is not one to
    // talk in (every frame would go out with the transceiver's driver off).
    if (!(wanted.flags & SER_RS485_ENABLED))
        return kRs485NotKept;
    return 0;
}

void LeavePortRs485(int fd, const serial_rs485& found)
{
    // The ioctl writes the resulting state into its argument, so it gets a copy and found stays as
    // it was.
    serial_rs485 state = found;
    ::ioctl(fd, TIOCSRS485, &state);
}

serial_rs485 MakeSerialRs485(const Rs485Settings& settings, const serial_rs485& found)
{
    serial_rs485 rs{};
#ifdef SER_RS485_TERMINATE_BUS
    rs.flags = found.flags & SER_RS485_TERMINATE_BUS;
#else
    (void)found;
#endif
    rs.flags |= SER_RS485_ENABLED;
    // Just one of the two flags is set, so RTS changes level between sending and idle: with
    // bRtsLowOnSend false it is high during a frame and low after.
    rs.flags |= settings.bRtsLowOnSend ? SER_RS485_RTS_AFTER_SEND : SER_RS485_RTS_ON_SEND;
    rs.delay_rts_before_send = settings.delayBeforeMs;
    rs.delay_rts_after_send = settings.delayAfterMs;
    return rs;
}

const char* Rs485ModeName()
{
    return "the kernel's RS-485 mode";
}

std::string DescribeRs485Refusal(const std::string& device, int port, const Rs485Settings& settings, int error)
{
    const std::string com = "COM" + std::to_string(port);
    const std::string off = "turn RS-485 off for " + com + " (--no-rs485, or " + com + ".RS485=0 in the profile)";
    if (error == kRs485BadSetting)
        return "the port " + device + " is not put in RS-485 mode: " + settings.Problem();
    if (error == kRs485NotKept)
        return "the port " + device + " has no RS-485 mode (its driver took the request but left the mode off); " +
               "use a port with RS-485 support, or " + off;
    if (error == ENOTTY || error == EINVAL)
        return "the port " + device + " has no RS-485 mode (" + SystemErrorText(error) +
               "); its driver cannot switch a transceiver by RTS: use a port with RS-485 support, or " + off;
    return "the port " + device + " could not be put in RS-485 mode (" + SystemErrorText(error) + ")";
}



