#pragma once

#include <cstdint>
#include <string>

// The number a package file is announced under: the decimal digits its base name
// (after the last '/' or '\', everything from the last '.' removed) ends with, 0 when
// there are none, in wrapping 32-bit arithmetic.
std::uint32_t GetPackageFileNumber(const std::string& path);
