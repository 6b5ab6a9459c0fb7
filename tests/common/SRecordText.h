#pragma once
// S-record lines for test fixtures, with their checksum.

#include <string>

namespace srec {
inline std::string Hex(unsigned value, int bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (int i = bytes - 1; i >= 0; --i) {
        s += digits[(value >> (8 * i + 4)) & 0xF];
        s += digits[(value >> (8 * i)) & 0xF];
    }
    return s;
}

// One line: type, address of addressBytes bytes, data, checksum, line end.
inline std::string Line(char type, unsigned address, int addressBytes, const std::string& data,
                        const char* lineEnd = "\r\n")
{
    const unsigned count = static_cast<unsigned>(addressBytes + data.size() + 1);
    unsigned sum = count;
    std::string line = std::string("S") + type + Hex(count, 1) + Hex(address, addressBytes);
    for (int i = 0; i < addressBytes; ++i)
        sum += (address >> (8 * i)) & 0xFF;
    for (unsigned char c : data) {
        line += Hex(c, 1);
        sum += c;
    }
    return line + Hex(~sum & 0xFF, 1) + lineEnd;
}
} // namespace srec
