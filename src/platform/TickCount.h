#pragma once
#include <cstdint>

// Milliseconds of a 32-bit counter that wraps like the platform's tick count.
// Differences must be taken in unsigned 32-bit arithmetic.
std::uint32_t GetTickCount();

// Tests move the counter near its wrap-around; the offset is added to every reading.
void SetTickCountOffset(std::uint32_t offset);
