#include "cli/PortOption.h"

#include "app/CDownloaderApp.h"
#include "app/CommSettings.h"
#include "cli/CliPlatform.h"
#include "serial/PortDevices.h"
#include "serial/PortDiagnosis.h"

#include <cctype>

namespace {
std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}
}

std::string PortName(int port)
{
    return port == kUsbPort ? "USB" : "COM" + std::to_string(port);
}

bool ResolvePortOption(const std::string& text, PortChoice& choice, std::string& error)
{
    const std::string upper = Upper(CanonicalPortText(text));
    if (text.empty()) {
        choice.port = theApp().m_comm.port;
        if (choice.port != kUsbPort && (choice.port < kFirstComPort || choice.port > kLastComPort)) {
            error = "The profile's port " + std::to_string(choice.port) + " is none of COM1 ... COM8 or USB; give --port.";
            return false;
        }
    } else if (upper == "USB") {
        choice.port = kUsbPort;
    } else if (upper.size() == 4 && upper.compare(0, 3, "COM") == 0 && upper[3] >= '1' && upper[3] <= '8') {
        choice.port = upper[3] - '0';
    } else if (IsDevicePathText(text)) {
        // A device path stands in for the COM port of the profile (COM1 when that is USB),
        // for this run only: the profile is not written.
        const int inForce = theApp().m_comm.port;
        choice.port = inForce >= kFirstComPort && inForce <= kLastComPort ? inForce : kFirstComPort;
        SetPortDevice(choice.port, text);
    } else {
        error = "--port: \"" + text + "\" is none of COM1 ... COM8, USB or a device path";
        return false;
    }
    if (choice.port != kUsbPort)
        choice.device = GetPortDevice(choice.port);
    return true;
}

std::string DescribeOpenFailure(const std::string& device, int error)
{
    return DescribeSerialOpenFailure(device, error);
}
