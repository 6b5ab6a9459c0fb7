/*
 * Gathers the port, line and USB settings into a LinkInForce and turns such a record into one line
 * of text. The text is built from the record alone, without asking the application again, so a
 * caller can also fill one in by hand.
 */
#include "app/LinkInForce.h"

#include "app/CDownloaderApp.h"
#include "app/PortTable.h"
#include "platform/Text.h"
#include "serial/PortDevices.h"
#include "usb/UsbDeviceIds.h"

namespace {
// "8E1": data bits, parity letter, stop bits.
std::string Frame(const CommSettings& comm)
{
    static const char parities[] = "NOEMS";
    // sizeof counts the closing NUL, hence the - 1: indexes 0 to 4 pick a letter, so 2 gives E,
    // and 5 or more gives a question mark.
    const char parity = comm.parity < sizeof parities - 1 ? parities[comm.parity] : '?';
    const char* stop = comm.stopBits == 0 ? "1" : comm.stopBits == 1 ? "1.5" : comm.stopBits == 2 ? "2" : "?";
    return std::to_string(comm.dataBits) + parity + stop;
}

// "COM3", "\\.\COM3" or "\\.\com3" for COM3.
bool NamesPortItself(const std::string& device, const std::string& name)
{
    const std::string prefix = "\\\\.\\";
    // A device shorter than the prefix compares unequal and is kept whole. Just the device is
    // upper-cased, so name must already be in capitals.
    const std::string bare = device.compare(0, prefix.size(), prefix) == 0 ? device.substr(prefix.size()) : device;
    return ToUpper(bare) == name;
}
}

std::string DescribeLinkInForce(const LinkInForce& link)
{
    const CommSettings& comm = link.comm;
    if (comm.port == kUsbPort) {
        std::string text = "USB";
        std::string error;
        const auto ids = ParseUsbDeviceIds(link.usbIds, &error);
        // No value means the list did not parse, while an empty list means nothing is configured;
        // the two get different texts.
        if (!ids)
            text += " (device ids not valid)";
        else if (ids->empty())
            text += " (no device ids configured)";
        else
            text += " " + FormatUsbDeviceIds(*ids);
        if (!link.usbSerial.empty())
            text += " SN " + link.usbSerial;
        return text;
    }
    const std::string name = ComPortName(comm.port);
    std::string text = name;
    // On Windows COMn is its own device ("\\.\COMn"): it is named once.
    if (!link.device.empty() && !NamesPortItself(link.device, name))
        text += " " + link.device;
    return text + " " + std::to_string(comm.baudRate) + " " + Frame(comm);
}

LinkInForce GetLinkInForce(const CDownloaderApp& app, const std::string& usbSerial)
{
    LinkInForce link;
    link.comm = app.m_comm;
    if (app.m_comm.port != kUsbPort)
        link.device = GetComPortInForce(app.m_comm.port).device;
    link.usbIds = app.m_strUsbDevices;
    link.usbSerial = usbSerial;
    return link;
}
