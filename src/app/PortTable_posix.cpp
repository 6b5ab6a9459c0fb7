/*
 * Holds the Linux side of the port table: which device texts a COM port may be mapped to, when two
 * paths are one device, and whether ModemManager runs and which listed devices it may probe. File
 * system errors are not thrown but count as "not running" or "not the same".
 */
#include "app/PortTable.h"

#include "platform/PathText.h"
#include "serial/NetworkAddress.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

std::string ComMappingAdvice()
{
    return "brisel-cli config port COMn DEVICE points a COM port at a device (--default: back to /dev/ttyS0 ... "
           "/dev/ttyS7).";
}

std::string CheckComPortDevice(const std::string& device)
{
    // Network names are handled first, since they do not begin with a slash and would fail the
    // path test below.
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

bool IsModemManagerRunning(const std::string& procFolder)
{
    std::error_code ec;
    // With an error code the iterator does not throw: a folder that cannot be read ends the loop
    // and the answer is false.
    for (std::filesystem::directory_iterator it(procFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream comm(it->path() / "comm");
        std::string name;
        // A process may end between the listing and this read; getline then fails and the search
        // goes on. It also drops the line end, so the name can be compared exactly.
        if (std::getline(comm, name) && name == "ModemManager")
            return true;
    }
    return false;
}

std::vector<std::string> DescribeModemManagerRisks(const std::vector<SerialPortInfo>& devices, bool running)
{
    std::vector<std::string> lines;
    if (!running)
        return lines;
    // Only USB serial devices are ModemManager's to probe; a board's UARTs are not.
    for (const SerialPortInfo& device : devices)
        if (!device.usbId.empty() && !device.bModemManagerIgnores)
            lines.push_back("ModemManager may probe " + device.device + " with AT commands: see " BRISEL_RULES_FILE);
    return lines;
}

bool IsSameDevice(const std::string& comDevice, const std::string& listed)
{
    std::error_code ec;
    // Equal texts match even when the device is unplugged. Otherwise both paths are followed to
    // their file, so a by-id link matches the /dev/ttyUSB0 it leads to; a failed lookup gives
    // false.
    return comDevice == listed || std::filesystem::equivalent(PathFromUtf8(comDevice), PathFromUtf8(listed), ec);
}
