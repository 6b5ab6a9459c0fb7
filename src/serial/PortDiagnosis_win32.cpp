/*
 * Turns the GetLastError code of a failed open into a sentence or a short line for the user. Both
 * wordings sort the code through the same function, so they agree on the cause; network names are
 * dealt with before that.
 */
#include "serial/PortDiagnosis.h"

#include "platform/SystemError.h"
#include "platform/Win32Defs.h"
#include "serial/NetworkAddress.h"
#include "serial/NetworkProbe.h"

#include <cstdlib>

namespace {
enum class OpenAdvice
{
    None,
    InUse,    // another program holds the port
    Missing,  // no such port: adapter unplugged, or its driver not installed
    NotPort,  // the name is a device, but not a serial port
};

OpenAdvice Advise(int error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return OpenAdvice::InUse;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
        return OpenAdvice::Missing;
    // OpenSerialDevice sets this code itself when the path opens but has no line state.
    case ERROR_INVALID_FUNCTION:
        return OpenAdvice::NotPort;
    default:
        return OpenAdvice::None;
    }
}
}

std::string DescribeSerialOpenFailure(const std::string& device, int error)
{
    if (IsNetworkPortName(device))
        return DescribeNetworkOpenFailure(device, error);
    if (Advise(error) == OpenAdvice::NotPort)
        return "not a serial device";
    std::string text = SystemErrorText(error);
    // The advice follows after a semicolon, so "Access is denied." must lose its full stop first.
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    switch (Advise(error)) {
    case OpenAdvice::InUse:
        return text + "; another program holds the port: close it, or choose another port";
    case OpenAdvice::Missing:
        return text + "; there is no such port: plug in the adapter, or install its driver (Device Manager, "
                      "\"Ports (COM & LPT)\", shows the ports there are)";
    // NotPort has already returned above; it is listed so that the switch names every value.
    case OpenAdvice::NotPort:
    case OpenAdvice::None:
        break;
    }
    return text;
}

std::string DescribeSerialOpenFailureShort(const std::string& device, int error)
{
    // A network name gets no short line here, whatever the error.
    if (IsNetworkPortName(device))
        return {};
    switch (Advise(error)) {
    case OpenAdvice::InUse:
        return "In use by another program";
    case OpenAdvice::Missing:
        return "No such port: adapter or driver missing";
    case OpenAdvice::NotPort:
        return "Not a serial port";
    case OpenAdvice::None:
        break;
    }
    // Empty means there is no advice for this code, 0 included.
    return {};
}

