#pragma once
// The USB drives: the profile's list of the ids taken as drives, as config changes
// it, and the drives present, as ports lists them.

#include "app/CDownloaderApp.h"
#include "usb/IUsbDriver.h"

#include <optional>

#include <string>
#include <vector>

// Whether text is a list of VVVV:PPPP ids with at least one: empty, or why not.
std::string CheckUsbIdsText(const std::string& text);

enum class UsbIdChange
{
    Add,     // the ids not in the list yet go at its end
    Remove,  // every id given must be in the list
    Clear,   // the ids given do not matter
};

// Changes settings' list (m_strUsbDevices, written normalised) by the ids of text,
// which CheckUsbIdsText took. Empty, or why nothing was changed: a stored list that
// does not parse is not rewritten around, as its entries are unknown.
std::string ChangeUsbIds(CDownloaderApp& settings, UsbIdChange change, const std::string& text);

// The ids looked for and the drives present, as ports tells them.
struct UsbDrivesPresent
{
    // The configured ids, normalised; unset where the driver keeps no list (a test's).
    std::optional<std::string> ids;
    std::string problem;  // why the list cannot be used; nothing is looked for then
    std::vector<UsbDeviceInfo> drives;
};
UsbDrivesPresent GetUsbDrivesPresent();

// What ports says of USB: the ids looked for ("USB ids: 1234:5678"), or why there
// are none, then one line a drive present with its bus path and serial number.
std::vector<std::string> DescribeUsbDrivesPresent();
