#pragma once
// Telling a Linux user why a serial port cannot be used and which serial devices
// the machine has, so the COM mapping can be set without guessing.

#include <string>
#include <vector>

// Why a serial device cannot be opened, in the user's words (errno value given).
// Without permission it names the group that owns the device (dialout on Debian)
// and how to join it.
std::string DescribeSerialOpenFailure(const std::string& device, int error);

// The group whose members may open the device: its owning group, "dialout" when
// the device cannot be looked at.
std::string GetSerialDeviceGroup(const std::string& device);

// The serial devices that exist: /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM* and the
// stable names in /dev/serial/by-id/, each group sorted by name. root stands in
// for "/" (the tests give a folder of their own).
std::vector<std::string> ListSerialDevices(const std::string& root = "");
