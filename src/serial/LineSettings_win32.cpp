#include "serial/LineSettings.h"

#include "serial/NetworkAddress.h"
#include "serial/NetworkProbe.h"
#include "serial/PortDevices.h"

namespace {
// What the device control block can express at all; a driver refuses more.
LineSetting CheckLine(unsigned baud, BYTE byteSize, BYTE stopBits, BYTE parity)
{
    if (baud == 0)
        return LineSetting::BaudRate;
    if (byteSize < 5 || byteSize > 8)
        return LineSetting::DataBits;
    // One and a half stop bits go with 5 data bits only, two with 6 to 8.
    if (stopBits > TWOSTOPBITS || (stopBits == ONE5STOPBITS && byteSize != 5) ||
        (stopBits == TWOSTOPBITS && byteSize == 5))
        return LineSetting::StopBits;
    if (parity > SPACEPARITY)
        return LineSetting::Parity;
    return LineSetting::None;
}

// Best effort: a driver without write time-outs still writes.
void SetWriteTimeouts(HANDLE port, unsigned baud)
{
    COMMTIMEOUTS timeouts{};
    if (GetCommTimeouts(port, &timeouts)) {
        COMMTIMEOUTS wanted = WriteTimeouts(timeouts, baud);
        SetCommTimeouts(port, &wanted);
    }
}
}

const char* StopBitsLimitText()
{
    return "1.5 stop bits go with 5 data bits only";
}

DCB TransparentLine(const DCB& found, bool rtsToggle)
{
    DCB line = found;
    line.DCBlength = sizeof line;
    line.fBinary = TRUE;
    line.fParity = TRUE;
    line.fOutxCtsFlow = FALSE;
    line.fOutxDsrFlow = FALSE;
    line.fDtrControl = DTR_CONTROL_ENABLE;
    line.fDsrSensitivity = FALSE;
    line.fTXContinueOnXoff = TRUE;
    line.fOutX = FALSE;
    line.fInX = FALSE;
    line.fErrorChar = FALSE;
    line.fNull = FALSE;
    line.fRtsControl = rtsToggle ? RTS_CONTROL_TOGGLE : RTS_CONTROL_ENABLE;
    line.fAbortOnError = FALSE;
    return line;
}

COMMTIMEOUTS WriteTimeouts(const COMMTIMEOUTS& found, unsigned baud)
{
    // A character is at most 12 bits (start, 8 data, parity, 2 stop).
    const DWORD perByteMs = baud ? 12000 / baud + 1 : 1;
    COMMTIMEOUTS timeouts = found;
    timeouts.WriteTotalTimeoutMultiplier = 2 * perByteMs;
    timeouts.WriteTotalTimeoutConstant = 1000;
    return timeouts;
}

LineSetting SetLineSettings(PortHandle port, unsigned baud, BYTE dataBits, BYTE stopBits, BYTE parity)
{
    DCB found{};
    found.DCBlength = sizeof found;
    if (!GetCommState(port, &found))
        return LineSetting::State;
    if (const LineSetting refused = CheckLine(baud, dataBits, stopBits, parity); refused != LineSetting::None)
        return refused;
    // The port made the line transparent at open; it is made so again, whatever
    // changed it since, keeping RTS toggle, which is the port's RS-485 mode.
    const DCB transparent = TransparentLine(found, found.fRtsControl == RTS_CONTROL_TOGGLE);
    DCB line = transparent;
    line.BaudRate = baud;
    line.ByteSize = dataBits;
    line.StopBits = stopBits;
    line.Parity = parity;
    if (SetCommState(port, &line)) {
        SetWriteTimeouts(port, baud);
        return LineSetting::None;
    }
    const DWORD error = GetLastError();
    // The driver refused the whole: the settings are added one by one to the line as
    // it was, and the first it refuses is the one named, with the line put back as
    // found. A driver that takes them one by one (wine's, on a pty, after a change of
    // parity) has taken them all.
    DCB step = transparent;
    LineSetting refused = LineSetting::None;
    const auto refuses = [&](LineSetting setting) {
        if (SetCommState(port, &step))
            return false;
        refused = setting;
        return true;
    };
    step.BaudRate = baud;
    if (!refuses(LineSetting::BaudRate)) {
        step.ByteSize = dataBits;
        // Data bits and stop bits are valid only together: both change in one step.
        step.StopBits = stopBits;
        if (!refuses(dataBits != found.ByteSize ? LineSetting::DataBits : LineSetting::StopBits)) {
            step.Parity = parity;
            refuses(LineSetting::Parity);
        }
    }
    if (refused == LineSetting::None) {
        SetWriteTimeouts(port, baud);
        return refused;
    }
    SetCommState(port, &found);
    SetLastError(error);
    return refused;
}

LineSetting ProbeSerialLine(int port, unsigned baud, BYTE dataBits, BYTE stopBits, BYTE parity)
{
    if (const std::string device = GetPortDevice(port); IsNetworkPortName(device))
        return ProbeNetworkLine(device, baud, dataBits, stopBits, parity);
    const HANDLE handle = OpenSerialDevice(GetPortDevice(port));
    if (handle == INVALID_HANDLE_VALUE)
        return LineSetting::State;
    DCB found{};
    found.DCBlength = sizeof found;
    const bool saved = GetCommState(handle, &found) != FALSE;
    const LineSetting refused = SetLineSettings(handle, baud, dataBits, stopBits, parity);
    const DWORD error = GetLastError();
    if (saved)
        SetCommState(handle, &found);
    CloseSerialDevice(handle);
    SetLastError(error);
    return refused;
}
