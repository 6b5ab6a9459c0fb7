#pragma once
// Telling the user why a serial port cannot be used and which serial devices the
// machine has, so the port can be chosen without guessing.

#include <string>
#include <vector>

#ifndef _WIN32
#include "serial/SerialPermission.h"
#endif

// Why a serial device cannot be opened, in the user's words, from the system's
// error code (errno; GetLastError on Windows) and what will help: permissions on
// Linux; on Windows a port held by another program, or one whose adapter or driver
// is missing.
std::string DescribeSerialOpenFailure(const std::string& device, int error);
// The same in a few words, for the settings dialog's second status line. Linux
// names every cause; Windows those it has advice for (empty otherwise).
std::string DescribeSerialOpenFailureShort(const std::string& device, int error);

