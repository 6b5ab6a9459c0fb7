#include "serial/SerialPortList.h"

#include "platform/Text.h"
#include "platform/WindowsHeaders.h"
#include "serial/Latency.h"

// The setup API's GUIDs and property keys are defined in this file.
#include <initguid.h>

#include <cfgmgr32.h>
#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {
// "COM10" after "COM9": the number of a COMn name, else 0 (such names go first, by name).
unsigned long ComNumber(const std::string& name)
{
    if (name.size() < 4 || name.compare(0, 3, "COM") != 0 || name.find_first_not_of("0123456789", 3) != std::string::npos)
        return 0;
    return std::strtoul(name.c_str() + 3, nullptr, 10);
}

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool IsHex4(const std::string& text)
{
    return text.size() == 4 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// "VID_0403", "PID_6001" and "MI_00" among parts: the ids, and whether an interface is named.
bool TakeUsbParts(const std::vector<std::string>& parts, DeviceInstanceUsb& usb)
{
    std::string vid, pid;
    for (const std::string& part : parts) {
        const std::string upper = ToUpper(part);
        if (upper.compare(0, 4, "VID_") == 0 && IsHex4(part.substr(4)))
            vid = Lower(part.substr(4));
        else if (upper.compare(0, 4, "PID_") == 0 && IsHex4(part.substr(4)))
            pid = Lower(part.substr(4));
        else if (upper.compare(0, 3, "MI_") == 0)
            usb.bInterface = true;
    }
    if (vid.empty() || pid.empty())
        return false;
    usb.usbId = vid + ":" + pid;
    return true;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    for (std::size_t at = 0;;) {
        const std::size_t next = text.find(separator, at);
        parts.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos)
            return parts;
        at = next + 1;
    }
}

std::string Utf8(const wchar_t* wide)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return {};
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(n - 1));
    return text;
}
}

DeviceInstanceUsb ParseDeviceInstanceId(const std::string& id)
{
    DeviceInstanceUsb usb;
    const std::vector<std::string> levels = Split(id, '\\');
    if (levels.size() != 3)
        return usb;
    const std::string bus = ToUpper(levels[0]);
    if (bus == "USB") {
        if (!TakeUsbParts(Split(levels[1], '&'), usb))
            return {};
        // Windows' own instance ids of devices without a serial number hold '&'.
        if (!usb.bInterface && !levels[2].empty() && levels[2].find('&') == std::string::npos)
            usb.serialNumber = levels[2];
    } else if (bus == "FTDIBUS") {
        const std::vector<std::string> parts = Split(levels[1], '+');
        if (parts.size() != 3 || !TakeUsbParts({parts[0], parts[1]}, usb))
            return {};
        // The serial number, then the channel letter of the chip's port (A for the first).
        const std::string& serial = parts[2];
        if (serial.size() > 1 && serial.back() >= 'A' && serial.back() <= 'H')
            usb.serialNumber = serial.substr(0, serial.size() - 1);
    }
    return usb;
}

namespace {
// What the setup API knows of a port, by its COM name.
struct PortDetails
{
    std::string friendlyName, service, product;
    DeviceInstanceUsb usb;
};

std::string RegistryText(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property)
{
    wchar_t text[512] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, reinterpret_cast<BYTE*>(text),
                                           sizeof text - sizeof(wchar_t), nullptr) ||
        type != REG_SZ)
        return {};
    return Utf8(text);
}

// The product string the device reported on the bus (Windows 7 and later).
std::string BusReportedText(HDEVINFO set, SP_DEVINFO_DATA& device)
{
    wchar_t text[512] = {};
    DEVPROPTYPE type = 0;
    if (!SetupDiGetDevicePropertyW(set, &device, &DEVPKEY_Device_BusReportedDeviceDesc, &type,
                                   reinterpret_cast<BYTE*>(text), sizeof text - sizeof(wchar_t), nullptr, 0) ||
        type != DEVPROP_TYPE_STRING)
        return {};
    return Utf8(text);
}

// "COM3", from the device's own registry key.
std::string PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& device)
{
    const HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    wchar_t name[64] = {};
    DWORD size = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    const bool read = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) ==
                          ERROR_SUCCESS &&
                      type == REG_SZ;
    RegCloseKey(key);
    return read ? Utf8(name) : std::string();
}

// The USB ids of the port's device: its own instance id, or a parent's (FTDI's port
// below its bus device; a composite device's interface, whose serial number is the
// device's).
DeviceInstanceUsb UsbOf(DEVINST device)
{
    DeviceInstanceUsb found;
    for (int level = 0; level < 3; ++level) {
        wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
        if (CM_Get_Device_IDW(device, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
            break;
        const DeviceInstanceUsb usb = ParseDeviceInstanceId(Utf8(id));
        if (!usb.usbId.empty()) {
            if (found.usbId.empty())
                found = usb;
            if (usb.usbId == found.usbId && found.serialNumber.empty())
                found.serialNumber = usb.serialNumber;
            if (!found.serialNumber.empty() || !usb.bInterface)
                break;
        }
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, device, 0) != CR_SUCCESS)
            break;
        device = parent;
    }
    return found;
}

std::map<std::string, PortDetails> PortDetailsByName()
{
    std::map<std::string, PortDetails> ports;
    const HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return ports;
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!SetupDiEnumDeviceInfo(set, index, &device))
            break;
        const std::string name = PortNameOf(set, device);
        if (ComNumber(name) == 0)
            continue;  // a printer port, or a port without a name
        PortDetails& details = ports[name];
        details.friendlyName = RegistryText(set, device, SPDRP_FRIENDLYNAME);
        details.service = RegistryText(set, device, SPDRP_SERVICE);
        details.product = BusReportedText(set, device);
        details.usb = UsbOf(device.DevInst);
    }
    SetupDiDestroyDeviceInfoList(set);
    return ports;
}

// The registry's map of the serial ports the drivers created, each with the name of
// its driver's device object (\Device\Serial0).
std::vector<SerialPortInfo> SerialCommPorts()
{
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
        port.driver = name;
        ports.push_back(std::move(port));
    }
    RegCloseKey(key);
    return ports;
}
}

// The ports there are, from the registry's map; what each is, from the setup API,
// which also knows the ports of a driver that keeps out of the map.
std::vector<SerialPortInfo> ListSerialPorts(std::string& problem)
{
    problem.clear();
    std::vector<SerialPortInfo> ports = SerialCommPorts();
    std::map<std::string, PortDetails> details = PortDetailsByName();
    for (SerialPortInfo& port : ports) {
        const auto found = details.find(port.device);
        if (found == details.end())
            continue;
        const PortDetails& d = found->second;
        port.friendlyName = d.friendlyName;
        if (!d.service.empty())
            port.driver = d.service;
        port.usbId = d.usb.usbId;
        port.serialNumber = d.usb.serialNumber;
        port.product = d.product;
        details.erase(found);
    }
    for (const auto& [name, d] : details) {
        SerialPortInfo port;
        port.device = name;
        port.friendlyName = d.friendlyName;
        port.driver = d.service;
        port.usbId = d.usb.usbId;
        port.serialNumber = d.usb.serialNumber;
        port.product = d.product;
        ports.push_back(std::move(port));
    }
    for (SerialPortInfo& port : ports)
        port.latencyMs = GetLatencyTimer(port.device);
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        const unsigned long na = ComNumber(a.device), nb = ComNumber(b.device);
        return na != nb ? na < nb : a.device < b.device;
    });
    return ports;
}
