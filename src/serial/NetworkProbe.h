#pragma once
// The port test and the line test of a network port, and why one cannot be used,
// in the user's words: what the settings dialog and probe say of a device path,
// said of tcp:// and rfc2217:// names.

#include "platform/Win32Defs.h"
#include "serial/LineSettings.h"

#include <string>

// Connects, and holds the connection a moment: a device server whose serial port is
// missing or busy accepts and then closes at once. *pError the reason when it cannot
// be used (0 when it can).
bool ProbeNetworkPort(const std::string& name, int* pError);
// Whether the far line takes those settings (RFC 2217; a raw TCP port takes any).
LineSetting ProbeNetworkLine(const std::string& name, unsigned baud, BYTE dataBits, BYTE stopBits, BYTE parity);
// "connection refused (nothing listens on 127.0.0.1:2000: is ser2net running?)".
std::string DescribeNetworkOpenFailure(const std::string& name, int error);
// The same in a few words, for the settings dialog's second status line.
std::string DescribeNetworkOpenFailureShort(int error);
