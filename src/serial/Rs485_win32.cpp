#include "serial/Rs485.h"

#include "platform/SystemError.h"
#include "serial/CSerialPort.h"
#include "serial/PortDevices.h"

namespace {
// Windows' own RS-485 direction control is RTS toggle: the serial driver raises RTS
// while bytes are in its transmit buffer and drops it when the buffer is empty. It
// has no delays and no other polarity; a setting that asks for them is refused
// rather than met halfway.
DWORD EnterMode(HANDLE port, const Rs485Settings& settings)
{
    if (!settings.Problem().empty())
        return static_cast<DWORD>(kRs485BadSetting);
    if (settings.delayBeforeMs || settings.delayAfterMs || settings.bRtsLowOnSend)
        return static_cast<DWORD>(kRs485Unsupported);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb))
        return GetLastError();
    dcb.fRtsControl = RTS_CONTROL_TOGGLE;
    if (!SetCommState(port, &dcb))
        return GetLastError();
    DCB now{};
    now.DCBlength = sizeof now;
    if (!GetCommState(port, &now))
        return GetLastError();
    return now.fRtsControl == RTS_CONTROL_TOGGLE ? 0 : static_cast<DWORD>(kRs485NotKept);
}
}

const char* Rs485ModeName()
{
    return "the driver's RS-485 mode (RTS toggle)";
}

std::string DescribeRs485Refusal(const std::string& device, int port, const Rs485Settings& settings, int error)
{
    const std::string com = "COM" + std::to_string(port);
    const std::string off = "turn RS-485 off for " + com + " (--no-rs485, or " + com + ".RS485=0 in the profile)";
    if (error == kRs485BadSetting)
        return "the port " + device + " is not put in RS-485 mode: " + settings.Problem();
    if (error == kRs485Unsupported)
        return "the port " + device + " is not put in RS-485 mode: Windows switches RTS only while sending, " +
               "high, with no delays; give no RS-485 delays and RtsOnSend=1 for " + com;
    if (error == kRs485NotKept)
        return "the port " + device + " has no RS-485 mode (its driver does not toggle RTS); " +
               "use a port with RS-485 support, or " + off;
    return "the port " + device + " has no RS-485 mode (RTS toggle: " + SystemErrorText(error) +
           "); use a port with RS-485 support, or " + off;
}

int EnterPortRs485(HANDLE port, const Rs485Settings& settings, PortRs485State& found, bool& saved)
{
    found.dcb = DCB{};
    found.dcb.DCBlength = sizeof found.dcb;
    saved = GetCommState(port, &found.dcb) != FALSE;
    return static_cast<int>(EnterMode(port, settings));
}

void LeavePortRs485(HANDLE port, const PortRs485State& found)
{
    DCB dcb = found.dcb;
    SetCommState(port, &dcb);
}
