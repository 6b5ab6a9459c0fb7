#include "usb/UsbProbe.h"

#include "usb/CLibusbDriver.h"
#include "usb/CUsbDevice.h"
#include "usb/UsbDeviceIds.h"
#include "usb/UsbStatus.h"

bool ProbeUsbPort()
{
    CUsbDevice probe;
    if (!probe.EnumerateDevices())
        return false;
    if (probe.m_selection.IsEmpty())
        return true;
    for (int n = 0; n < probe.m_nDeviceCount; ++n) {
        UsbDeviceInfo info;
        // A device whose info cannot be read is passed over, so it cannot satisfy the selection.
        if (CUsbDriverDevice::GetDeviceInfo(n, probe.m_hDevList, info) == 0 && probe.m_selection.Matches(info))
            return true;
    }
    return false;
}

std::vector<UsbDeviceInfo> ListUsbDrives()
{
    std::vector<UsbDeviceInfo> drives;
    CUsbDevice probe;
    if (!probe.EnumerateDevices())
        return drives;
    for (int n = 0; n < probe.m_nDeviceCount; ++n) {
        UsbDeviceInfo info;
        if (CUsbDriverDevice::GetDeviceInfo(n, probe.m_hDevList, info) == 0)
            drives.push_back(std::move(info));
    }
    return drives;
}

std::string ConfigureUsbDeviceIds(const std::string& devices)
{
    std::string error;
    std::optional<std::vector<UsbDeviceId>> ids = ParseUsbDeviceIds(devices, &error);
    if (!ids)
        error = "The profile's list of USB drives (section [USB], key Devices) cannot be used: " + error +
                " No USB device is opened.";
    // After a parse error an empty id list goes in together with the error text; on success the
    // text is empty.
    LibusbDriver().SetDeviceIds(ids ? std::move(*ids) : std::vector<UsbDeviceId>{}, error);
    return error;
}

std::string DiagnoseUsbPort()
{
    if (&UsbDriver() == &LibusbDriver()) {
        if (std::string problem = LibusbDriver().GetDeviceIdsProblem(); !problem.empty())
            return problem;
        if (LibusbDriver().GetDeviceIds().empty())
            // USB is the port of a new profile: whoever meets this may not know why.
            return "No USB device ids are configured (USB is the port of a new profile): configure them with "
                   "brisel-cli config usb add VVVV:PPPP (" + std::string(UsbIdsSource()) +
                   "; profile section [USB], key Devices), or choose a serial port with --port COMn (brisel-cli "
                   "config default-port COMn for good).";
    }
    CUsbDevice probe;
    int number = 0;
    if (!probe.EnumerateDevices())
        return probe.m_strError;
    if (!probe.FindDevice(number))
        return probe.m_strError;
    return {};
}
