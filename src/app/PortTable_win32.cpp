#include "app/PortTable.h"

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
