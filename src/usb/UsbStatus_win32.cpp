#include "usb/UsbStatus.h"

// libusb reaches a device on Windows through its WinUSB driver only: a drive bound to
// another driver (or to none) cannot be opened, and says so as "not supported".
const char* UsbPlatformStatusText(DWORD status)
{
    if (status == USB_ERR_ACCESS_DENIED)
        return "Access denied: another program holds the USB device, or its driver is not WinUSB. Close that "
               "program, or give the drive the WinUSB driver (Zadig, or Device Manager, Update driver), then "
               "replug it.";
    if (status == USB_ERR_NOT_SUPPORTED)
        return "The USB device cannot be used through its present driver: give the drive the WinUSB driver "
               "(Zadig, or Device Manager, Update driver), then replug it.";
    return nullptr;
}

const char* UsbIdsSource()
{
    return "Device Manager: the drive's Properties, Details, Hardware Ids";
}

// Windows shows a user no name for a bus address: the drive is named by its bus
// path, ids and serial number.
std::string UsbDeviceNode(unsigned, unsigned)
{
    return {};
}
