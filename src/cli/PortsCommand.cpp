// brisel-cli ports: the serial ports of the machine, the USB drives present, and
// which device each COM port stands for in this profile.

#include "cli/CliCommand.h"
#include "cli/CliOutput.h"
#include "platform/Text.h"
#include "serial/PortDevices.h"
#include "serial/SerialPortList.h"
#include "usb/CLibusbDriver.h"
#include "usb/UsbDeviceIds.h"
#include "usb/UsbProbe.h"

#include <filesystem>
#include <string>

namespace {
// Control characters of a device's own strings are shown escaped: no adapter can
// forge a line of the listing.
std::string Shown(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        // The quote and the backslash are escaped as well, so the closing quote and an escape
        // cannot be imitated: a tab becomes \x09 and a quote \x22.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"' || c == '\\')
            out += Format("\\x%02X", static_cast<unsigned char>(c));
        else
            out += c;
    }
    return "\"" + out + "\"";
}

// The COM ports that stand for this device: by its path, one of its by-id links,
// or any other path to the same device file.
std::string ComPortsOf(const SerialPortInfo& port)
{
    std::string names;
    for (int n = kFirstComPort; n <= kLastComPort; ++n) {
        const std::string mapped = GetPortDevice(n);
        // With an error code, equivalent gives false instead of throwing when a mapped path does
        // not exist, as for a COM port with no device behind it.
        std::error_code ec;
        bool same = mapped == port.device || std::filesystem::equivalent(mapped, port.device, ec);
        // Compares the text of the links, so a match does not hang on the file system answering
        // above.
        for (const std::string& link : port.byIdLinks)
            same = same || mapped == link;
        // Several COM ports may stand for one device, giving "COM1, COM3"; an empty result means
        // none does.
        if (same)
            names += (names.empty() ? "" : ", ") + std::string("COM") + std::to_string(n);
    }
    return names;
}

void PrintSerialPorts()
{
    std::string problem;
    const std::vector<SerialPortInfo> ports = ListSerialPorts(problem);
    // A problem is printed in place of "none", so a search that failed does not read as a machine
    // without ports. Ports found all the same are still listed below.
    if (!problem.empty())
        CliPrintf(stdout, "serial ports: %s\n", problem.c_str());
    else if (ports.empty())
        CliPrintf(stdout, "serial ports: none\n");
    for (const SerialPortInfo& port : ports) {
        const std::string com = ComPortsOf(port);
        // The joined text is a temporary that lives until the end of the whole call, so its
        // c_str() holds while it is printed.
        CliPrintf(stdout, "serial port: %s%s\n", port.device.c_str(), com.empty() ? "" : (" (" + com + ")").c_str());
        for (const std::string& link : port.byIdLinks)
            CliPrintf(stdout, "  by-id: %s\n", link.c_str());
        if (!port.driver.empty())
            CliPrintf(stdout, "  driver: %s\n", port.driver.c_str());
        // The serial number and the product are the device's own words and go through Shown. Its
        // quotes also tell a device that calls itself "none" from one without the string.
        if (!port.usbId.empty())
            CliPrintf(stdout, "  USB: %s, serial number %s, product %s\n", port.usbId.c_str(),
                      port.serialNumber.empty() ? "none" : Shown(port.serialNumber).c_str(),
                      port.product.empty() ? "none" : Shown(port.product).c_str());
    }
}

void PrintUsbDrives()
{
    // The id list belongs to the libusb driver, so it is consulted only when that is the driver in
    // use; with another one the listing starts at once.
    if (&UsbDriver() == &LibusbDriver()) {
        // An unusable id list ends this part, and no drives are looked for. The same holds for an
        // empty list below.
        if (const std::string problem = LibusbDriver().GetDeviceIdsProblem(); !problem.empty()) {
            CliPrintf(stdout, "USB drives: %s\n", problem.c_str());
            return;
        }
        const std::vector<UsbDeviceId> ids = LibusbDriver().GetDeviceIds();
        if (ids.empty()) {
            CliPrintf(stdout, "USB drives: no USB ids configured (brisel-cli config usb add VVVV:PPPP)\n");
            return;
        }
        CliPrintf(stdout, "USB ids: %s\n", FormatUsbDeviceIds(ids).c_str());
    }
    const std::vector<UsbDeviceInfo> drives = ListUsbDrives();
    if (drives.empty())
        CliPrintf(stdout, "USB drives: none present\n");
    for (const UsbDeviceInfo& d : drives) {
        // Three outcomes: the number in quotes, the text of serialProblem without quotes, or
        // "none" when both are empty.
        const std::string serial = d.serialNumber.empty()
                                       ? "serial number " + (d.serialProblem.empty() ? "none" : d.serialProblem)
                                       : "serial number " + Shown(d.serialNumber);
        CliPrintf(stdout, "USB drive: bus path %s, %04X:%04X, %s, %s\n", d.busPath.c_str(), d.vendor, d.product,
                  serial.c_str(), d.node.c_str());
    }
}

void PrintComMapping()
{
    // Ports without a binding are listed too, with the device they fall back to and the mark
    // "(default)".
    for (int n = kFirstComPort; n <= kLastComPort; ++n)
        CliPrintf(stdout, "COM%d -> %s%s\n", n, GetPortDevice(n).c_str(), IsPortDeviceBound(n) ? "" : " (default)");
}
}

CliRun AddPortsCommand(CLI::App&)
{
    return [](CCliDesktop&) {
        // Comes first because the COM mapping used by the listings is the profile's; the settings
        // it returns are not needed here.
        LoadCliProfile();
        PrintSerialPorts();
        PrintUsbDrives();
        PrintComMapping();
        // Each part prints its own problem as a line of the listing, so the exit status does not
        // reflect one.
        return kExitSuccess;
    };
}
