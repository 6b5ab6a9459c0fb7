/*
 * Turns a port name into a PortChoice, and a choice back into a display name or an identity to
 * compare. ResolvePortName works purely on its arguments and the COM table as it stands; the Bind
 * functions then put the result in force. A caller can therefore resolve several names and compare
 * their identities before binding one.
 */
#include "app/PortChoice.h"

#include "app/CommSettings.h"
#include "platform/Text.h"
#include "serial/NetworkAddress.h"
#include "serial/PortDevices.h"

std::string PortName(int port)
{
    return port == kUsbPort ? "USB" : ComPortName(port);
}

std::string PortName(const PortChoice& choice)
{
    if (choice.port != kUsbPort || choice.usb.IsEmpty())
        return PortName(choice.port);
    return choice.usb.serialNumber.empty() ? "USB@" + choice.usb.busPath : "USB:" + choice.usb.serialNumber;
}

std::string PortIdentity(const PortChoice& choice)
{
    // The line break keeps the two parts apart: serial numbers with control characters are refused
    // when a name is resolved, so none can run into the bus path. Serial 00A1 and bus path 1-4.2
    // thus give different identities.
    if (choice.port == kUsbPort)
        return "usb:" + choice.usb.serialNumber + "\n@" + choice.usb.busPath;
    return PortDeviceIdentity(choice.device);
}

namespace {
// A USB string descriptor holds at most 126 characters; none is a control character.
bool IsSerialNumberText(const std::string& text)
{
    if (text.empty() || text.size() > 126)
        return false;
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

// The part of the choice a USB name makes; false when what follows USB: or USB@ is none.
bool ResolveUsbName(const std::string& name, const std::string& upper, PortChoice& choice, std::string& error)
{
    choice.port = kUsbPort;
    // The prefix is matched in capitals, but the value is cut from the name as typed, so usb:00a1
    // keeps the serial number 00a1.
    if (upper.compare(0, 4, "USB:") == 0) {
        choice.usb.serialNumber = name.substr(4);
        if (!IsSerialNumberText(choice.usb.serialNumber)) {
            error = "--port: \"" + name + "\" needs a serial number after USB: (see brisel-cli ports)";
            return false;
        }
    } else if (upper.compare(0, 4, "USB@") == 0) {
        choice.usb.busPath = name.substr(4);
        if (!IsUsbBusPath(choice.usb.busPath)) {
            error = "--port: \"" + name + "\" needs a bus path such as 1-4.2 after USB@ (see brisel-cli ports)";
            return false;
        }
    }
    return true;
}
}

std::string ComNamesText()
{
    return "COM1 ... COM" + std::to_string(HighestComNumber());
}

int PortOfComName(const std::string& name)
{
    const std::string upper = ToUpper(name);
    // At most six characters leave at most three digits, so stoi below cannot overflow. COM12
    // gives 12; COM0 and COM08 are refused for their leading zero.
    if (upper.size() < 4 || upper.size() > 6 || upper.compare(0, 3, "COM") != 0 || upper[3] == '0' ||
        upper.find_first_not_of("0123456789", 3) != std::string::npos)
        return 0;
    const int n = std::stoi(upper.substr(3));
    return n <= HighestComNumber() ? PortOfComNumber(n) : 0;
}

bool ResolvePortName(const std::string& name, int profilePort, PortChoice& choice, std::string& error)
{
    choice = PortChoice{};
    // The canonical form lets a Windows device name such as \\.\com3 match the COM branch before
    // the device path branch, which would also accept it.
    const std::string upper = ToUpper(CanonicalPortName(name));
    if (name.empty()) {
        choice.port = profilePort;
        if (choice.port != kUsbPort && !IsSerialPortOfPlatform(choice.port)) {
            error = "The profile's port " + std::to_string(choice.port) + " is none of " + ComNamesText() +
                    " or USB; give --port.";
            return false;
        }
    } else if (upper == "USB" || upper.compare(0, 4, "USB:") == 0 || upper.compare(0, 4, "USB@") == 0) {
        if (!ResolveUsbName(name, upper, choice, error))
            return false;
    } else if (PortOfComName(upper) != 0) {
        choice.port = PortOfComName(upper);
    } else if (NetworkAddress address; IsNetworkPortName(name) && !ParseNetworkAddress(name, address).empty()) {
        error = "--port: " + ParseNetworkAddress(name, address);
        return false;
    } else if (IsDevicePathName(name)) {
        // A network port (tcp://, rfc2217://) is bound the same way, in place of a device path.
        choice.port = IsComPort(profilePort) ? profilePort : kFirstComPort;
        choice.device = name;
        choice.bDevicePath = true;
        // Returning here keeps the given path; the code after the branches would replace it with
        // the device the port has now.
        return true;
    } else {
        error = "--port: \"" + name + "\" is none of " + ComNamesText() + ", USB, USB:SERIAL, USB@BUS-PORTS or a device path";
        return false;
    }
    if (choice.port != kUsbPort)
        choice.device = GetPortDevice(choice.port);
    return true;
}

void BindPortChoice(const PortChoice& choice)
{
    if (choice.bDevicePath)
        SetPortDevice(choice.port, choice.device);
}

void BindPortChoiceForRun(const PortChoice& choice)
{
    BindPortChoice(choice);
    BindUsbSelection(choice.usb);
}
