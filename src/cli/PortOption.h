#pragma once
// The --port option of the subcommands that talk to a drive: COM1 … COM8 through
// the profile's mapping, USB (USB:SERIAL or USB@BUS-PORTS choose one of several
// drives), or a device path bound to a COM port for this run.

#include "app/CDownloaderApp.h"
#include "usb/UsbSelection.h"

#include <string>

struct PortChoice
{
    int port = 0;        // 1 … 8, or 9 for USB
    std::string device;  // the device path of a COM port
    UsbSelection usb;    // which USB drive; empty: the first
};

// Empty text: profilePort, the port of the profile. False with a message for the
// user when the text names no port.
bool ResolvePortOption(const std::string& text, int profilePort, PortChoice& choice, std::string& error);

// The start of every subcommand that talks to a drive: the profile (LoadCliProfile)
// into settings and the --port option resolved against it, its USB selection bound
// for the run. False, with the usage error said on stderr, when the option names no
// port.
bool StartWithPort(const std::string& option, CDownloaderApp& settings, PortChoice& choice);

// "COM3", or "USB".
std::string PortName(int port);
// "COM3", "USB", "USB:00A1" or "USB@1-4.2".
std::string PortName(const PortChoice& choice);
