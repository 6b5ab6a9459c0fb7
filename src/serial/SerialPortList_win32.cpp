#include "serial/SerialPortList.h"

#include "serial/Latency.h"

#include "platform/WindowsHeaders.h"

#include <algorithm>
#include <cstdlib>

namespace {
// "COM10" after "COM9": the number of a COMn name, else 0 (such names go first, by name).
unsigned long ComNumber(const std::string& name)
{
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0 || name.find_first_not_of("0123456789", 3) != std::string::npos)
        return 0;
    return std::strtoul(name.c_str() + 3, nullptr, 10);
}
}

// The registry's map of the serial ports the drivers created; no more is known
// without the setup API.
std::vector<SerialPortInfo> ListSerialPorts(std::string& problem)
{
    problem.clear();
    std::vector<SerialPortInfo> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;  // no serial port at all
    for (DWORD index = 0;; ++index) {
        char name[256];
        BYTE data[256];
        DWORD nameLength = sizeof name, dataLength = sizeof data - 1, type = 0;
        const LONG r = RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data, &dataLength);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS || type != REG_SZ)
            continue;
        data[dataLength] = 0;
        SerialPortInfo port;
        port.device = reinterpret_cast<const char*>(data);
        // The value's name is the driver's device object, e.g. \Device\Serial0.
        port.driver = name;
        port.latencyMs = GetLatencyTimer(port.device);
        ports.push_back(std::move(port));
    }
    RegCloseKey(key);
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        const unsigned long na = ComNumber(a.device), nb = ComNumber(b.device);
        return na != nb ? na < nb : a.device < b.device;
    });
    return ports;
}
