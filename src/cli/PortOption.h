#pragma once
// The --port option of the subcommands that talk to a drive: COM1 … COM8 through
// the profile's mapping, USB, or a device path bound to a COM port for this run.

#include <string>

struct PortChoice
{
    int port = 0;        // 1 … 8, or 9 for USB
    std::string device;  // the device path of a COM port
};

// Empty text: the port of the profile. False with a message for the user when the
// text names no port.
bool ResolvePortOption(const std::string& text, PortChoice& choice, std::string& error);

// "COM3", or "USB".
std::string PortName(int port);

// Why a serial device cannot be opened, in the user's words (errno value given).
std::string DescribeOpenFailure(const std::string& device, int error);
