#pragma once
// The extra allowance of COM1 … COM8 per exchange, in milliseconds: what a network
// adds to the drive's answer time by its round trip. The profile's
// [Ports] COMn.ExtraTimeout puts it in force at start-up, a run's --extra-timeout
// over it; 0 for every port until then. A port takes it when it opens.

#include <optional>
#include <string>

constexpr unsigned kMaxExtraTimeoutMs = 60000;

void SetPortExtraTimeout(int port, unsigned milliseconds);
unsigned GetPortExtraTimeout(int port);
// A profile value or option text: decimal milliseconds, 0 to kMaxExtraTimeoutMs.
// Empty when it is none.
std::optional<unsigned> ParseExtraTimeout(const std::string& text);
