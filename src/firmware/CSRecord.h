#pragma once
// One Motorola S-record line: type, address and data. The byte count and the
// checksum are tested when the line is read, not kept.

#include "platform/Win32Defs.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string_view>
#include <vector>

// Results of reading one record.
constexpr int kRecordOk = 0;
constexpr int kRecordNotLoading = -1;
constexpr int kRecordEndOfFile = -2;
constexpr int kRecordNoS = -3;
constexpr int kRecordTooShort = -4;
constexpr int kRecordBadType = -5;
constexpr int kRecordBadChecksum = -6;
// The list's own bound: more than any firmware image can hold.
constexpr int kRecordTooLarge = -7;

class CSRecord
{
public:
    virtual ~CSRecord() = default;

    // Reads the next line of the stream into this record; kRecordOk or one of the
    // negative results above. After a failure the members are undefined. A stream
    // read error (not its end) throws std::ios_base::failure.
    int ReadRecord(std::istream& in);

    // The record of one line without its terminator. data must hold 255 bytes;
    // nData receives the number of data bytes.
    static int ParseLine(std::string_view line, char& type, std::uint32_t& address, BYTE* data, int& nData);

    // The value of a run of hexadecimal characters, shifting before each character
    // and stopping at the first that is not hexadecimal: "A?" is 0xA0, "?A" is 0.
    static int ParseHex(std::string_view text);

    char m_Type = 0;
    std::uint32_t m_Address = 0;
    std::vector<BYTE> m_Data;
};
