#include "app/PortChoice.h"

#include "platform/Text.h"

#include <algorithm>

std::string CanonicalPortName(const std::string& name)
{
    // \\.\COMn, the device namespace's name of any COM port.
    if (name.size() > 7 && name.compare(0, 4, "\\\\.\\") == 0) {
        const std::string com = ToUpper(name.substr(4));
        if (com.compare(0, 3, "COM") == 0 && com.find_first_not_of("0123456789", 3) == std::string::npos)
            return com;
    }
    return name;
}

bool IsDevicePathName(const std::string& name)
{
    return name.find_first_of("\\/") != std::string::npos;
}

std::string PortDeviceIdentity(const std::string& device)
{
    // Windows' device names tell neither case nor the two separators apart.
    std::string identity = ToUpper(device);
    std::replace(identity.begin(), identity.end(), '/', '\\');
    return identity;
}
