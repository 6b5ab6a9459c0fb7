#include "app/LinkInForce.h"

#include "app/CDownloaderApp.h"
#include "app/PortTable.h"
#include "usb/UsbDeviceIds.h"

namespace {
// "8E1": data bits, parity letter, stop bits.
std::string Frame(const CommSettings& comm)
{
    static const char parities[] = "NOEMS";
    const char parity = comm.parity < sizeof parities - 1 ? parities[comm.parity] : '?';
    const char* stop = comm.stopBits == 0 ? "1" : comm.stopBits == 1 ? "1.5" : comm.stopBits == 2 ? "2" : "?";
    return std::to_string(comm.dataBits) + parity + stop;
}
}

std::string DescribeLinkInForce(const LinkInForce& link)
{
    const CommSettings& comm = link.comm;
    if (comm.port == kUsbPort) {
        std::string text = "USB";
        std::string error;
        const auto ids = ParseUsbDeviceIds(link.usbIds, &error);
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
    std::string text = "COM" + std::to_string(comm.port);
    if (!link.device.empty())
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
