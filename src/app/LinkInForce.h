#pragma once
// What the main window says it talks to: the port with its device and line, or the
// USB drives it looks for, as the settings in force give them ("COM2 /dev/ttyUSB0
// 38400 8E1", "USB 1234:5678 SN 00A1"). Built here so every shell says the same
// and it can be checked without a display.

#include "app/CommSettings.h"

#include <string>

class CDownloaderApp;

struct LinkInForce
{
    CommSettings comm;
    // COMn's device path, as the port table binds it; unused for USB.
    std::string device;
    // The profile's USB id list ("VVVV:PPPP,VVVV:PPPP"), as configured.
    std::string usbIds;
    // The serial number of the drive a Download last opened on USB; empty while
    // none was opened or the drive gave none.
    std::string usbSerial;
};

std::string DescribeLinkInForce(const LinkInForce& link);

// The link the settings in force give: app's port and line, COMn's device from
// the port table, the USB ids of the profile.
LinkInForce GetLinkInForce(const CDownloaderApp& app, const std::string& usbSerial = {});
