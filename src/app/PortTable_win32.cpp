#include "app/PortTable.h"

#include "platform/Text.h"

std::string ComMappingAdvice()
{
    return "On Windows COM1 ... COM8 are the system's own ports and need no mapping.";
}

std::string CheckComPortDevice(const std::string&)
{
    // Never asked here (nothing is mapped); said all the same should it be.
    return ComMappingAdvice();
}

// No ModemManager on Windows.
bool IsModemManagerRunning(const std::string&)
{
    return false;
}

std::vector<std::string> DescribeModemManagerRisks(const std::vector<SerialPortInfo>&, bool)
{
    return {};
}

bool IsSameDevice(const std::string& comDevice, const std::string& listed)
{
    const auto name = [](const std::string& path) {
        return ToUpper(path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path);
    };
    return name(comDevice) == name(listed);
}
