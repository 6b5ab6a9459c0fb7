#include "serial/Rs485.h"

#include "platform/SystemError.h"
#include "serial/CSerialPort.h"
#include "serial/PortDevices.h"

namespace {
// Windows' own RS-485 direction control is RTS toggle: the serial driver raises RTS
// while bytes are in its transmit buffer and drops it when the buffer is empty. It
// has no delays and no other polarity; a setting that asks for them is refused
// rather than met halfway. The DCB goes back with the line state at close.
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

bool ProbeSerialRs485(int port, int* pError)
{
    const Rs485Settings settings = GetPortRs485(port);
    int error = 0;
    if (settings.bEnabled) {
        const HANDLE handle = OpenSerialDevice(GetPortDevice(port));
        if (handle == INVALID_HANDLE_VALUE) {
            error = static_cast<int>(GetLastError());
        } else {
            DCB found{};
            found.DCBlength = sizeof found;
            const bool saved = GetCommState(handle, &found) != FALSE;
            error = static_cast<int>(EnterMode(handle, settings));
            if (saved)
                SetCommState(handle, &found);
            CloseSerialDevice(handle);
        }
    }
    if (pError)
        *pError = error;
    return error == 0;
}

bool CSerialPort::EnterRs485Mode()
{
    m_nRs485Error = 0;
    m_bRs485Saved = false;
    const Rs485Settings settings = GetPortRs485(m_nPort);
    if (!settings.bEnabled || m_hPort == INVALID_HANDLE_VALUE)
        return true;
    m_nRs485Error = static_cast<int>(EnterMode(m_hPort, settings));
    return m_nRs485Error == 0;
}

void CSerialPort::LeaveRs485Mode()
{
    m_bRs485Saved = false;
}
