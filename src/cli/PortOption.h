#pragma once
// The --port option of the subcommands that talk to a drive: COM1 … COM8 through
// the profile's mapping, USB, or a device path bound to a COM port for this run.

#include "app/CDownloaderApp.h"

#include <string>

struct PortChoice
{
    int port = 0;        // 1 … 8, or 9 for USB
    std::string device;  // the device path of a COM port
};

// Empty text: profilePort, the port of the profile. False with a message for the
// user when the text names no port.
bool ResolvePortOption(const std::string& text, int profilePort, PortChoice& choice, std::string& error);

// The start of every subcommand that talks to a drive: the profile (LoadCliProfile)
// into settings and the --port option resolved against it. False, with the usage
// error said on stderr, when the option names no port.
bool StartWithPort(const std::string& option, CDownloaderApp& settings, PortChoice& choice);

// "COM3", or "USB".
std::string PortName(int port);
