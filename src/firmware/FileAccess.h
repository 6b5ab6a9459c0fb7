#pragma once
// Opening firmware files for reading, with the failures the user is told about.

#include <fstream>
#include <string>

// Opens path for binary reading; throws CFileException naming it when it cannot
// be opened or is not a regular file.
void OpenInputFile(const std::string& path, std::ifstream& in);

// True for a name the system resolves to a device in every folder (NUL, CON, COM1
// on Windows), which stat does not report as one. Linux has no such names: its
// devices are found by their paths, and stat tells them.
bool IsSystemDeviceName(const std::string& path);
