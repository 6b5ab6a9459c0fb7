#pragma once
// The device node a port's path stands for: /dev/serial/by-id/... and links of the
// user's own lead to ../../ttyUSB0.

#include <string>

// Follows links (a few steps at most) until a node directly in /dev, or a path that
// is no link, is reached; by readlink alone, as test beds that move /dev about wrap
// realpath least faithfully.
std::string ResolveDeviceLink(std::string path);
// The name of that node: "ttyUSB0".
std::string DeviceNodeName(const std::string& path);
