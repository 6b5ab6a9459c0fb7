#pragma once
// Opening firmware files for reading, with the failures the user is told about.

#include <fstream>
#include <string>

// Opens path for binary reading; throws CFileException naming it when it cannot
// be opened or is not a regular file.
void OpenInputFile(const std::string& path, std::ifstream& in);
