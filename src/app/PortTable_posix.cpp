#include "app/PortTable.h"

#include "serial/NetworkAddress.h"

#include <algorithm>

std::string ComMappingAdvice()
{
    return "brisel-cli config port COMn DEVICE points a COM port at a device (--default: back to /dev/ttyS0 ... "
           "/dev/ttyS7).";
}

std::string CheckComPortDevice(const std::string& device)
{
    if (IsNetworkPortName(device)) {
        NetworkAddress address;
        return ParseNetworkAddress(device, address);
    }
    // The profile is a line-based file: a line break would smuggle in keys of its own.
    if (std::any_of(device.begin(), device.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return "a device path holds no control character";
    if (device.empty() || device.front() != '/')
        return "\"" + device + "\" is not an absolute device path";
    return {};
}
