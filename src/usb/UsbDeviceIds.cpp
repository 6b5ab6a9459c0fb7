/*
 * Turns the profile's text of vendor and product ids into a list and back. Parsing cuts the text
 * at commas, trims each entry, splits it at the colon and reads both halves as hexadecimal; the
 * first bad entry ends it without a list.
 */
#include "usb/UsbDeviceIds.h"

#include <cstdio>

namespace {
std::string Trim(const std::string& s)
{
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    std::size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool ParseHex16(const std::string& s, std::uint16_t& value)
{
    // One to four digits, so v cannot exceed 0xFFFF and the cast below loses nothing.
    if (s.empty() || s.size() > 4)
        return false;
    unsigned v = 0;
    for (char c : s) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        // "1A2B" runs through 1, 26, 418 and 6699, which is 0x1A2B.
        v = v * 16 + d;
    }
    value = static_cast<std::uint16_t>(v);
    return true;
}
}

std::optional<std::vector<UsbDeviceId>> ParseUsbDeviceIds(const std::string& text, std::string* error)
{
    std::vector<UsbDeviceId> ids;
    if (Trim(text).empty())
        return ids;
    std::size_t start = 0;
    // The test includes text.size() so that a trailing comma yields one more, empty entry:
    // "1234:5678," is refused.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        std::string entry = Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        std::size_t colon = entry.find(':');
        UsbDeviceId id;
        if (colon == std::string::npos || !ParseHex16(entry.substr(0, colon), id.vendor) ||
            !ParseHex16(entry.substr(colon + 1), id.product)) {
            if (error)
                *error = "USB device id \"" + entry + "\" is not of the form VVVV:PPPP (hexadecimal).";
            return std::nullopt;
        }
        ids.push_back(id);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return ids;
}

std::string FormatUsbDeviceIds(const std::vector<UsbDeviceId>& ids)
{
    std::string out;
    for (const UsbDeviceId& id : ids) {
        char buf[16];
        // Padded to four digits, so 0x12 and 0xAB give "0012:00AB"; with the terminator that is 10
        // of the 16 bytes.
        std::snprintf(buf, sizeof buf, "%04X:%04X", id.vendor, id.product);
        if (!out.empty())
            out += ',';
        out += buf;
    }
    return out;
}
