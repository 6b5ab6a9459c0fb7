#pragma once
// The VID:PID pairs that make a USB device one of the drives; nothing else is
// ever opened. Written in the profile as "VVVV:PPPP,VVVV:PPPP" (hexadecimal).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct UsbDeviceId
{
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    bool operator==(const UsbDeviceId&) const = default;
};

// The list, or nothing with a message naming the first bad entry. Blanks around
// entries are ignored; an empty text is an empty list.
std::optional<std::vector<UsbDeviceId>> ParseUsbDeviceIds(const std::string& text, std::string* error = nullptr);
std::string FormatUsbDeviceIds(const std::vector<UsbDeviceId>& ids);
