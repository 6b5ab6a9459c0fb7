#pragma once
#include "platform/Win32Defs.h"

#include <cstdint>

#ifdef _WIN32
// <windows.h> (included above, so it comes first) has its own GetTickCount; the
// core's counter, which tests can move near its wrap-around, takes the name.
#define GetTickCount BriselGetTickCount
#endif

// Milliseconds of a 32-bit counter that wraps like the platform's tick count.
// Differences must be taken in unsigned 32-bit arithmetic.
std::uint32_t GetTickCount();

// Tests move the counter near its wrap-around; the offset is added to every reading.
void SetTickCountOffset(std::uint32_t offset);
