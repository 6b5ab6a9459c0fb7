#include "serial/SerialPortList.h"

#include <libudev.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {
// One deleter for all three libudev types: the pointer's type selects the matching unref call.
struct UdevUnref
{
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

std::string Text(const char* value)
{
    // libudev answers null for a value it does not have, and a std::string must not be built from
    // null.
    return value ? value : "";
}

std::string Attribute(udev_device* device, const char* name)
{
    std::string value = Text(device ? udev_device_get_sysattr_value(device, name) : nullptr);
    // With the newline left on, a value of "0\n" would not equal the "0" that ListSerialPorts
    // compares the type with.
    while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
        value.pop_back();
    return value;
}

// ModemManager reads the property on the port and on the devices above it (a rule
// may set it for a whole USB device).
bool IsIgnoredByModemManager(udev_device* tty)
{
    for (udev_device* d = tty; d; d = udev_device_get_parent(d))
        if (Text(udev_device_get_property_value(d, "ID_MM_DEVICE_IGNORE")) == "1")
            return true;
    return false;
}

// The driver of the nearest parent that has one: the USB serial converter's, the
// ACM interface's, or the UART's. The serial core's own controller and port
// devices (bus serial-base) stand between a UART and its tty and say nothing.
std::string DriverOf(udev_device* tty)
{
    // The parents belong to the tty's own record: they are not unreferenced here and are valid
    // only while tty is.
    for (udev_device* d = udev_device_get_parent(tty); d; d = udev_device_get_parent(d)) {
        const char* driver = udev_device_get_driver(d);
        const char* subsystem = udev_device_get_subsystem(d);
        if (driver && !(subsystem && std::strcmp(subsystem, "serial-base") == 0))
            return driver;
    }
    return {};
}
}

std::vector<SerialPortInfo> ListSerialPorts(std::string& problem)
{
    problem.clear();
    std::vector<SerialPortInfo> ports;
    std::unique_ptr<udev, UdevUnref> context(udev_new());
    if (!context) {
        problem = "libudev cannot be used here.";
        return ports;
    }
    std::unique_ptr<udev_enumerate, UdevUnref> scan(udev_enumerate_new(context.get()));
    if (!scan || udev_enumerate_add_match_subsystem(scan.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(scan.get()) < 0) {
        problem = "libudev cannot list the tty devices.";
        return ports;
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(scan.get()))
    {
        std::unique_ptr<udev_device, UdevUnref> tty(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!tty)
            continue;
        // Consoles, virtual terminals and ptys hang off no device. A Bluetooth serial
        // port bound with rfcomm does not either until it connects, which its first
        // open does: it is a port all the same.
        udev_device* parent = udev_device_get_parent(tty.get());
        const char* node = udev_device_get_devnode(tty.get());
        if (!node || (!parent && Text(udev_device_get_sysname(tty.get())).rfind("rfcomm", 0) != 0))
            continue;
        // A UART slot the kernel reserves without finding a UART there reports type 0.
        if (Attribute(tty.get(), "type") == "0")
            continue;
        SerialPortInfo port;
        port.device = node;
        std::vector<std::string> links;
        udev_list_entry* link = nullptr;
        udev_list_entry_foreach(link, udev_device_get_devlinks_list_entry(tty.get()))
            links.push_back(Text(udev_list_entry_get_name(link)));
        // Without udev's database (a container) the links are known by the property alone.
        if (links.empty()) {
            const std::string all = Text(udev_device_get_property_value(tty.get(), "DEVLINKS"));
            for (std::size_t at = 0; at < all.size();) {
                const std::size_t space = std::min(all.find(' ', at), all.size());
                if (space > at)
                    links.push_back(all.substr(at, space - at));
                at = space + 1;
            }
        }
        for (const std::string& path : links)
            if (path.rfind("/dev/serial/by-id/", 0) == 0)
                port.byIdLinks.push_back(path);
        std::sort(port.byIdLinks.begin(), port.byIdLinks.end());
        port.driver = DriverOf(tty.get());
        port.bModemManagerIgnores = IsIgnoredByModemManager(tty.get());
        if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb", "usb_device")) {
            const std::string vendor = Attribute(usb, "idVendor"), product = Attribute(usb, "idProduct");
            if (!vendor.empty() || !product.empty())
                port.usbId = vendor + ":" + product;
            port.serialNumber = Attribute(usb, "serial");
            port.product = Attribute(usb, "product");
        }
        // The timer of an adapter whose driver shows one (ftdi_sio), as it stands now.
        if (udev_device* adapter = udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb-serial", nullptr)) {
            const std::string timer = Attribute(adapter, "latency_timer");
            if (!timer.empty() && timer.find_first_not_of("0123456789") == std::string::npos && timer.size() <= 3)
                port.latencyMs = std::atoi(timer.c_str());
        }
        ports.push_back(std::move(port));
    }
    std::sort(ports.begin(), ports.end(),
              [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.device < b.device; });
    return ports;
}
