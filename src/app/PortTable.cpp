/*
 * Builds tables of the COM ports and the devices they stand for, and writes them out as lines of
 * text. A table comes either from the mapping in force, together with a fresh device list, or from
 * a profile's settings, without one. ComPortsOf joins the two halves of a table, which is how a
 * listed device gets its COM names in brackets.
 */
#include "app/PortTable.h"

#include "platform/Text.h"
#include "serial/PortDevices.h"


ComPortEntry GetComPortInForce(int port)
{
    ComPortEntry entry;
    entry.port = port;
    entry.device = GetPortDevice(port);
    entry.bDefault = !IsPortDeviceBound(port);
    return entry;
}

PortTable GetPortTableInForce()
{
    PortTable table;
    for (int port = kFirstComPort; port <= kLastComPort; ++port)
        table.comPorts.push_back(GetComPortInForce(port));
    table.devices = ListSerialPorts(table.devicesProblem);
    return table;
}

ComPortEntry GetComPortOfProfile(const CDownloaderApp& settings, int port)
{
    ComPortEntry entry;
    entry.port = port;
    // The range check has to come before the array is indexed. A number outside it returns with
    // the device empty and bDefault still true.
    if (!IsComPort(port))
        return entry;
    // The port number is the index itself, so COM1 reads element 1, not element 0.
    entry.device = settings.m_strPortDevices[static_cast<std::size_t>(port)];
    // The default path written out is still the default, as the table in force takes it.
    entry.bDefault = entry.device.empty() || entry.device == GetDefaultPortDevice(port);
    if (entry.device.empty())
        entry.device = GetDefaultPortDevice(port);
    return entry;
}

PortTable GetPortTableOfProfile(const CDownloaderApp& settings)
{
    PortTable table;
    for (int port = kFirstComPort; port <= kLastComPort; ++port)
        table.comPorts.push_back(GetComPortOfProfile(settings, port));
    return table;
}

bool CanMapComPorts()
{
    return ArePortsMappedByProfile();
}

std::vector<int> ComPortsOf(const PortTable& table, const SerialPortInfo& device)
{
    std::vector<int> ports;
    for (const ComPortEntry& entry : table.comPorts) {
        // The device path goes through IsSameDevice, while by-id links are compared as plain text.
        // Several COM ports may stand for one device, so the search does not stop at the first
        // match.
        bool same = IsSameDevice(entry.device, device.device);
        for (const std::string& link : device.byIdLinks)
            same = same || entry.device == link;
        if (same)
            ports.push_back(entry.port);
    }
    return ports;
}

std::string DescribeComPort(const ComPortEntry& entry)
{
    return Format("COM%d -> %s%s", entry.port, entry.device.c_str(), entry.bDefault ? " (default)" : "");
}

std::vector<std::string> DescribeComPorts(const PortTable& table)
{
    std::vector<std::string> lines;
    for (const ComPortEntry& entry : table.comPorts)
        lines.push_back(DescribeComPort(entry));
    return lines;
}

std::string QuoteDeviceText(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
        // control characters, breaking UTF-8 text. A quote becomes \x22. Escaping the backslash as
        // \x5C keeps a device's own text "\x22" distinct from an escaped quote.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"' || c == '\\')
            out += Format("\\x%02X", static_cast<unsigned char>(c));
        else
            out += c;
    }
    return "\"" + out + "\"";
}

namespace {
std::string ComNames(const std::vector<int>& ports)
{
    std::string names;
    for (const int port : ports)
        names += (names.empty() ? "COM" : ", COM") + std::to_string(port);
    return names;
}
}

std::vector<std::string> DescribeSerialDevices(const PortTable& table)
{
    // The problem is tested first because the device list is empty then too, and would be reported
    // as "none".
    if (!table.devicesProblem.empty())
        return {"serial ports: " + table.devicesProblem};
    if (table.devices.empty())
        return {"serial ports: none"};
    std::vector<std::string> lines;
    for (const SerialPortInfo& port : table.devices) {
        // A Windows port is its COM name already.
        const std::string com = ComNames(ComPortsOf(table, port));
        // The COM names are left out when they only repeat the device: COM3 stays "COM3", while
        // /dev/ttyUSB0 mapped to COM1 and COM2 gets " (COM1, COM2)".
        lines.push_back("serial port: " + port.device + (com.empty() || com == port.device ? "" : " (" + com + ")"));
        if (!port.friendlyName.empty())
            lines.push_back("  name: " + QuoteDeviceText(port.friendlyName));
        for (const std::string& link : port.byIdLinks)
            lines.push_back("  by-id: " + link);
        if (!port.driver.empty())
            lines.push_back("  driver: " + port.driver);
        if (!port.usbId.empty())
            lines.push_back("  USB: " + port.usbId + ", serial number " +
                            (port.serialNumber.empty() ? "none" : QuoteDeviceText(port.serialNumber)) + ", product " +
                            (port.product.empty() ? "none" : QuoteDeviceText(port.product)));
        // A negative latency means there is no value to show, so no line is written. 1 ms is shown
        // plainly, and 16 ms adds the hint about probing.
        if (port.latencyMs >= 0)
            lines.push_back("  latency timer: " + std::to_string(port.latencyMs) + " ms" +
                            (port.latencyMs > 1 ? " (the port asks its driver for 1 ms; probe --port " + port.device +
                                                      " tells whether it stays)"
                                                : ""));
    }
    return lines;
}
