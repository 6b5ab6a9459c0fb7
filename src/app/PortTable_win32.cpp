#include "app/PortTable.h"

#include "platform/Text.h"

std::string ComMappingAdvice()
{
    return "On Windows the COM ports are the system's own and need no mapping; brisel-cli config port COMn "
           "(COM1 ... COM255) makes COMn the port a run without --port and the window use.";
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
