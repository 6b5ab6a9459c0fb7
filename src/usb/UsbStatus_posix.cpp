#include "usb/UsbStatus.h"

#include <cstdio>

const char* UsbPlatformStatusText(DWORD status)
{
    if (status == USB_ERR_ACCESS_DENIED)
        return "Permission denied: this user may not open the USB device. Install a udev rule for the "
               "drive's VID:PID (template packaging/60-brisel-usb.rules, ids from lsusb), then replug it.";
    return nullptr;
}

const char* UsbIdsSource()
{
    return "see lsusb";
}

std::string UsbDeviceNode(unsigned bus, unsigned address)
{
    char name[64];
    std::snprintf(name, sizeof name, "/dev/bus/usb/%03u/%03u", bus, address);
    return name;
}
