#pragma once
// "-" as the firmware file: standard input, as srec_cat and dfu-util take it. It is
// read whole into a file of this instance's own first (a locked folder in the cache,
// beside the package workspaces, gone at program end), so the Open and the readers
// measure, read and read again a file as they do any other.

#include <string>

// The name the user gives for standard input.
inline constexpr const char* kStandardInputName = "-";

// With file "-", reads standard input whole into this instance's copy and puts the
// copy's path in file; any other file is left as it is. False, after a box saying
// why, when standard input is a terminal or cannot be read or copied whole.
bool TakeFirmwareFromStandardInput(std::string& file);

// The file as the user named it: "-" for the copy of standard input, path itself
// for any other.
std::string ShownFirmwarePath(const std::string& path);
