#include "app/UsbDrives.h"

#include "app/PortTable.h"
#include "platform/Text.h"
#include "usb/CLibusbDriver.h"
#include "usb/UsbDeviceIds.h"
#include "usb/UsbProbe.h"

#include <algorithm>

std::string CheckUsbIdsText(const std::string& text)
{
    std::string error;
    const auto ids = ParseUsbDeviceIds(text, &error);
    if (!ids)
        return error;
    return ids->empty() ? "no USB id given" : std::string();
}

std::string ChangeUsbIds(CDownloaderApp& settings, UsbIdChange change, const std::string& text)
{
    if (change == UsbIdChange::Clear) {
        settings.m_strUsbDevices.clear();
        return {};
    }
    std::string error;
    const auto stored = ParseUsbDeviceIds(settings.m_strUsbDevices, &error);
    if (!stored)
        return "The profile's list of USB drives cannot be used: " + error + " Start afresh with config usb clear.";
    std::vector<UsbDeviceId> ids = *stored;
    for (const UsbDeviceId& id : ParseUsbDeviceIds(text).value_or(std::vector<UsbDeviceId>{})) {
        const auto at = std::find(ids.begin(), ids.end(), id);
        if (change == UsbIdChange::Add && at == ids.end()) {
            ids.push_back(id);
        } else if (change == UsbIdChange::Remove) {
            if (at == ids.end())
                return FormatUsbDeviceIds({id}) + " is not in the list of USB ids";
            ids.erase(at);
        }
    }
    settings.m_strUsbDevices = FormatUsbDeviceIds(ids);
    return {};
}

UsbDrivesPresent GetUsbDrivesPresent()
{
    UsbDrivesPresent present;
    // Only the libusb backend has a list of ids; a test's driver stands in without one.
    if (&UsbDriver() == &LibusbDriver()) {
        present.problem = LibusbDriver().GetDeviceIdsProblem();
        if (!present.problem.empty())
            return present;
        present.ids = FormatUsbDeviceIds(LibusbDriver().GetDeviceIds());
        if (present.ids->empty())
            return present;
    }
    present.drives = ListUsbDrives();
    return present;
}

std::vector<std::string> DescribeUsbDrivesPresent()
{
    std::vector<std::string> lines;
    const UsbDrivesPresent present = GetUsbDrivesPresent();
    if (!present.problem.empty())
        return {"USB drives: " + present.problem};
    if (present.ids && present.ids->empty())
        return {"USB drives: no USB ids configured (brisel-cli config usb add VVVV:PPPP)"};
    if (present.ids)
        lines.push_back("USB ids: " + *present.ids);
    if (present.drives.empty())
        lines.push_back("USB drives: none present");
    for (const UsbDeviceInfo& d : present.drives) {
        const std::string serial = d.serialNumber.empty()
                                       ? "serial number " + (d.serialProblem.empty() ? "none" : d.serialProblem)
                                       : "serial number " + QuoteDeviceText(d.serialNumber);
        lines.push_back(Format("USB drive: bus path %s, %04X:%04X, %s", d.busPath.c_str(), d.vendor, d.product,
                               serial.c_str()) +
                        (d.node.empty() ? std::string() : ", " + d.node));
    }
    return lines;
}
