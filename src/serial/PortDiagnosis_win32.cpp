#include "serial/PortDiagnosis.h"

#include "platform/SystemError.h"
#include "platform/Win32Defs.h"
#include "serial/NetworkAddress.h"
#include "serial/NetworkProbe.h"

#include <algorithm>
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
    case ERROR_INVALID_FUNCTION:
        return OpenAdvice::NotPort;
    default:
        return OpenAdvice::None;
    }
}

// "\\.\COM3" and "COM3" alike: the number of a COM port name, 0 for another name.
int ComNumber(const std::string& name)
{
    std::string tail = name;
    if (tail.rfind("\\\\.\\", 0) == 0)
        tail = tail.substr(4);
    if (tail.size() < 4 || (tail.compare(0, 3, "COM") != 0 && tail.compare(0, 3, "com") != 0))
        return 0;
    if (!std::all_of(tail.begin() + 3, tail.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return std::atoi(tail.c_str() + 3);
}
}

std::string DescribeSerialOpenFailure(const std::string& device, int error)
{
    if (IsNetworkPortName(device))
        return DescribeNetworkOpenFailure(device, error);
    if (Advise(error) == OpenAdvice::NotPort)
        return "not a serial device";
    std::string text = SystemErrorText(error);
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    switch (Advise(error)) {
    case OpenAdvice::InUse:
        return text + "; another program holds the port: close it, or choose another port";
    case OpenAdvice::Missing:
        return text + "; there is no such port: plug in the adapter, or install its driver (Device Manager, "
                      "\"Ports (COM & LPT)\", shows the ports there are)";
    case OpenAdvice::NotPort:
    case OpenAdvice::None:
        break;
    }
    return text;
}

std::string DescribeSerialOpenFailureShort(const std::string& device, int error)
{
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
    return {};
}

std::vector<std::string> ListSerialDevices(const std::string&)
{
    // The serial ports the drivers have announced, by number.
    std::vector<std::string> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD nameLength = sizeof name;
        BYTE value[256];
        DWORD valueLength = sizeof value - 1;
        DWORD type = 0;
        const LONG r = RegEnumValueA(key, index, name, &nameLength, nullptr, &type, value, &valueLength);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS || type != REG_SZ)
            continue;
        value[valueLength] = 0;
        const std::string port(reinterpret_cast<const char*>(value));
        if (ComNumber(port) > 0 && std::find(ports.begin(), ports.end(), port) == ports.end())
            ports.push_back(port);
    }
    RegCloseKey(key);
    std::sort(ports.begin(), ports.end(),
              [](const std::string& a, const std::string& b) { return ComNumber(a) < ComNumber(b); });
    return ports;
}
