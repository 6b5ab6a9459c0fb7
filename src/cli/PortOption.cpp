/*
 * Turns the --port option into a port bound for the run and tells the user which USB drive a plain
 * USB choice takes. The profile is loaded first because its port settings are what the name is
 * resolved against, and binding follows only a successful resolve.
 */
#include "cli/PortOption.h"

#include "cli/CliCommands.h"
#include "cli/CliOutput.h"
#include "app/UsbDrives.h"

bool StartWithPort(const std::string& option, CDownloaderApp& settings, PortChoice& choice)
{
    settings = LoadCliProfile();
    std::string error;
    if (!ResolvePortName(option, settings.m_comm.port, choice, error)) {
        SayUsageError(error);
        return false;
    }
    BindPortChoiceForRun(choice);
    SayWhichUsbDrive(choice);
    return true;
}

namespace {
// With serial A1 on bus path 1-2 this gives "USB:A1 (USB@1-2)"; without a serial, just "USB@1-2".
std::string Forms(const UsbDeviceInfo& drive)
{
    const std::string path = "USB@" + drive.busPath;
    return drive.serialNumber.empty() ? path : "USB:" + drive.serialNumber + " (" + path + ")";
}
}

void SayWhichUsbDrive(const PortChoice& choice)
{
    // A COM port or a USB choice that already selects a drive leaves nothing to tell.
    if (choice.port != kUsbPort || !choice.usb.IsEmpty())
        return;
    const std::vector<UsbDeviceInfo> drives = GetUsbDrivesPresent().drives;
    if (drives.size() < 2)
        return;
    std::string others;
    // Starts at 1, as drive 0 is the one taken.
    for (std::size_t i = 1; i < drives.size(); ++i)
        others += (i > 1 ? ", " : "") + Forms(drives[i]);
    const std::string text = "USB: " + std::to_string(drives.size()) + " drives present; this run takes the first, " +
                             Forms(drives[0]) + "; also present: " + others +
                             ". Choose one with --port USB:SERIAL or --port USB@BUS-PORTS.\n";
    CliPuts(stderr, text.c_str());
}
