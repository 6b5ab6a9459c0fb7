#pragma once
// Modbus RTU frame rules: the CRC and the completion rule applied byte by byte.

#include <cstddef>
#include <cstdint>

// CRC-16/MODBUS, table driven. A length of 0 or less yields 0xFFFF.
std::uint16_t CalcCrc16(const std::uint8_t* data, int length);
// Continues a CRC-16/MODBUS register over more bytes (a file read in pieces).
std::uint16_t UpdateCrc16(std::uint16_t crc, const std::uint8_t* data, std::size_t length);

// Expected total length (0 … 255) of a response from the bytes received so far;
// 255 means it cannot be told (yet). Meaningful for count 3 or more.
int PredictResponseLength(const std::uint8_t* data, int count);

// True when the bytes received so far form a complete response by the completion rule.
bool IsResponseComplete(const std::uint8_t* data, int count);

// Appends the CRC of frame[0 … length-1] low byte first; returns the new length.
int AppendCrc16(std::uint8_t* frame, int length);
