/*
 * Turns the text of --port, or the profile's port when there is none, into a PortChoice, and gives
 * ports their names for output. Commands enter through StartWithPort, which loads the profile
 * first because the resolution needs its port and its COM mapping. Resolving a device path also
 * changes the device table of this run, so it is more than a reading of the text.
 */
#include "cli/PortOption.h"

#include "app/CommSettings.h"
#include "cli/CliCommand.h"
#include "cli/CliOutput.h"
#include "platform/Text.h"
#include "cli/CliPlatform.h"
#include "serial/PortDevices.h"

std::string PortName(int port)
{
    return port == kUsbPort ? "USB" : "COM" + std::to_string(port);
}

std::string PortName(const PortChoice& choice)
{
    if (choice.port != kUsbPort || choice.usb.IsEmpty())
        return PortName(choice.port);
    // The bus path is used only when there is no serial number; ResolvePortOption fills one or the
    // other.
    return choice.usb.serialNumber.empty() ? "USB@" + choice.usb.busPath : "USB:" + choice.usb.serialNumber;
}

namespace {
// A USB string descriptor holds at most 126 characters; none is a control character.
bool IsSerialNumberText(const std::string& text)
{
    if (text.empty() || text.size() > 126)
        return false;
    // The cast keeps bytes from 0x80 up, as in UTF-8 text, from counting as negative and so as
    // below 0x20.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}
}

// On false, choice may already be partly filled, for instance with the serial number that was
// refused.
bool ResolvePortOption(const std::string& text, int profilePort, PortChoice& choice, std::string& error)
{
    // Serves the comparisons alone. Serial numbers and paths are cut from text itself, so
    // "usb:00a1" keeps "00a1" in lower case.
    const std::string upper = ToUpper(CanonicalPortText(text));
    if (text.empty()) {
        choice.port = profilePort;
        // The number comes from the profile unchecked, so its range is tested here.
        if (choice.port != kUsbPort && (choice.port < kFirstComPort || choice.port > kLastComPort)) {
            error = "The profile's port " + std::to_string(choice.port) + " is none of COM1 ... COM8 or USB; give --port.";
            return false;
        }
    } else if (upper == "USB") {
        choice.port = kUsbPort;
    } else if (upper.compare(0, 4, "USB:") == 0) {
        choice.port = kUsbPort;
        choice.usb.serialNumber = text.substr(4);
        if (!IsSerialNumberText(choice.usb.serialNumber)) {
            error = "--port: \"" + text + "\" needs a serial number after USB: (see brisel-cli ports)";
            return false;
        }
    } else if (upper.compare(0, 4, "USB@") == 0) {
        choice.port = kUsbPort;
        choice.usb.busPath = text.substr(4);
        if (!IsUsbBusPath(choice.usb.busPath)) {
            error = "--port: \"" + text + "\" needs a bus path such as 1-4.2 after USB@ (see brisel-cli ports)";
            return false;
        }
    } else if (upper.size() == 4 && upper.compare(0, 3, "COM") == 0 && upper[3] >= '1' && upper[3] <= '8') {
        // The length test keeps "COM10" from passing as COM1. For "COM3", '3' - '0' gives 3.
        choice.port = upper[3] - '0';
    } else if (IsDevicePathText(text)) {
        // A device path stands in for the COM port of the profile (COM1 when that is USB),
        // for this run only: the profile is not written.
        choice.port = profilePort >= kFirstComPort && profilePort <= kLastComPort ? profilePort : kFirstComPort;
        SetPortDevice(choice.port, text);
    } else {
        error = "--port: \"" + text + "\" is none of COM1 ... COM8, USB, USB:SERIAL, USB@BUS-PORTS or a device path";
        return false;
    }
    // Has to follow SetPortDevice above, so that a device path given by the user is what is read
    // back.
    if (choice.port != kUsbPort)
        choice.device = GetPortDevice(choice.port);
    return true;
}

bool StartWithPort(const std::string& option, CDownloaderApp& settings, PortChoice& choice)
{
    settings = LoadCliProfile();
    std::string error;
    if (ResolvePortOption(option, settings.m_comm.port, choice, error)) {
        // Done for a COM port too, where the selection of a fresh choice is empty.
        BindUsbSelection(choice.usb);
        return true;
    }
    CliPrintf(stderr, "%s\n", error.c_str());
    return false;
}
