#pragma once
// Binary firmware images (".bin"): a four-byte magic at offset 4 naming the
// hardware revision, and the Modbus CRC-16 of everything before the last two
// bytes stored there, low byte first.

#include "platform/Win32Defs.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// CRC-16 register after every byte of the file, from 0xFFFF; 0 for a valid image.
// Throws CFileException naming the file when it cannot be opened or read.
std::uint16_t ComputeFileCrc(const std::string& path);

// The two magics, compared byte for byte with case.
bool IsBinaryImageMagic(const BYTE magic[4]);

// The four bytes at offset 4 in file order, as m_ImageMagic holds them.
std::uint32_t PackImageMagic(const BYTE magic[4]);

enum class BinaryImageResult { Loaded, TooLarge, BadCrc, BadMagic };

// The checks of LoadBinaryImage on a whole file already in memory, in the same
// order: size, CRC, magic. On Loaded, magic holds the bytes 4 ... 7.
BinaryImageResult CheckBinaryImage(std::span<const BYTE> bytes, std::uint32_t& magic);

// Verifies and loads a binary image: its size first (a binary image goes to the
// drive as one page, so none is larger than kMaxFirmwareImageSize, and a huge
// file is not read whole for its CRC), then the CRC, then the magic. On Loaded,
// image holds every byte of the file and magic the bytes 4 … 7; otherwise image is empty.
// Throws CFileException naming the file when it cannot be opened or read.
BinaryImageResult LoadBinaryImage(const std::string& path, std::vector<BYTE>& image, std::uint32_t& magic);
