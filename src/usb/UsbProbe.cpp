#include "usb/UsbProbe.h"

#include "usb/CLibusbDriver.h"
#include "usb/CUsbDevice.h"

bool ProbeUsbPort()
{
    CUsbDevice probe;
    return probe.EnumerateDevices() != FALSE;
}

std::string DiagnoseUsbPort()
{
    if (&UsbDriver() == &LibusbDriver() && LibusbDriver().GetDeviceIds().empty())
        return "No USB device ids are configured: list the drives' VID:PID (see lsusb) in the profile, "
               "section [USB], key Devices, e.g. Devices=1234:5678.";
    CUsbDevice probe;
    int number = 0;
    if (!probe.EnumerateDevices())
        return probe.m_strError;
    if (!probe.FindDevice(number))
        return probe.m_strError;
    return {};
}
