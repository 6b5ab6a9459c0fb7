#pragma once
// The port test for USB: is a drive of the drives' interface class present now?
// Nothing is opened and nothing is kept.

#include "usb/IUsbDriver.h"

#include <string>
#include <vector>

// With a selection bound for the run, that drive must be present.
bool ProbeUsbPort();

// The drives present (those whose ids are configured), in the order the connection
// tries them; nothing is claimed.
std::vector<UsbDeviceInfo> ListUsbDrives();

// Takes the profile's "USB" / "Devices" text as the drives' ids of the libusb
// backend. A list that does not parse opens nothing: the text returned says why, and
// DiagnoseUsbPort says the same from then on. Empty when the list was taken.
std::string ConfigureUsbDeviceIds(const std::string& devices);

// Why no drive can be used, in the user's words, for a front end that can say
// more than the settings dialog: a list of ids that does not parse, no ids configured, none present, or present but
// not openable (the permission advice included). Empty when one can be opened.
std::string DiagnoseUsbPort();
