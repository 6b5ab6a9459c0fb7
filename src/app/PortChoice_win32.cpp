#include "app/PortChoice.h"

#include "platform/Text.h"

#include <algorithm>

std::string CanonicalPortName(const std::string& name)
{
    if (name.size() == 8 && name.compare(0, 4, "\\\\.\\") == 0 && name[7] >= '1' && name[7] <= '8') {
        const std::string com = ToUpper(name.substr(4));
        if (com.compare(0, 3, "COM") == 0)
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
