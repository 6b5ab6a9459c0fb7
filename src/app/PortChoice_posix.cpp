#include "app/PortChoice.h"

std::string CanonicalPortName(const std::string& name)
{
    return name;
}

bool IsDevicePathName(const std::string& name)
{
    return name.find('/') != std::string::npos;
}
