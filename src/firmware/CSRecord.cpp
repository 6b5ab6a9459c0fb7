#include "firmware/CSRecord.h"

#include <array>
#include <istream>
#include <string>

namespace {
// 0 … 15 for a hexadecimal digit, -1 for any other character.
constexpr std::array<signed char, 256> MakeHexTable()
{
    std::array<signed char, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[static_cast<std::size_t>(c)] = -1;
    for (int c = '0'; c <= '9'; ++c)
        t[static_cast<std::size_t>(c)] = static_cast<signed char>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        t[static_cast<std::size_t>(c)] = static_cast<signed char>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c)
        t[static_cast<std::size_t>(c)] = static_cast<signed char>(c - 'A' + 10);
    return t;
}
constexpr std::array<signed char, 256> kHex = MakeHexTable();

// The two-character field at pos, clipped at the end of the line like a substring.
inline int Field(std::string_view line, std::size_t pos)
{
    if (pos + 2 <= line.size()) {
        const int hi = kHex[static_cast<unsigned char>(line[pos])];
        if (hi < 0)
            return 0;
        const int lo = kHex[static_cast<unsigned char>(line[pos + 1])];
        return lo < 0 ? hi << 4 : (hi << 4) | lo;
    }
    return pos < line.size() ? CSRecord::ParseHex(line.substr(pos)) : 0;
}

inline int AddressWidth(char type)
{
    switch (type) {
    case '0': case '1': case '5': case '9': return 2;
    case '2': case '6': case '8': return 3;
    case '3': case '7': return 4;
    default: return 0;
    }
}
}

int CSRecord::ParseHex(std::string_view text)
{
    int value = 0;
    for (const char c : text) {
        value <<= 4;
        const int digit = kHex[static_cast<unsigned char>(c)];
        if (digit < 0)
            break;
        value += digit;
    }
    return value;
}

int CSRecord::ParseLine(std::string_view line, char& type, std::uint32_t& address, BYTE* data, int& nData)
{
    nData = 0;
    if (line.empty() || line[0] != 'S')
        return kRecordNoS;
    type = line.size() > 1 ? line[1] : '\0';
    const int width = AddressWidth(type);
    if (width == 0)
        return kRecordBadType;

    const int count = Field(line, 2) & 0xFF;
    if (line.size() < static_cast<std::size_t>(2 * count + 4))
        return kRecordTooShort;

    std::size_t pos = 4;
    unsigned sum = static_cast<unsigned>(count);
    address = 0;
    for (int i = 0; i < width; ++i, pos += 2) {
        const int b = Field(line, pos);
        address = (address << 8) | static_cast<std::uint32_t>(b);
        sum += static_cast<unsigned>(b);
    }
    const int n = count - width - 1;
    for (int i = 0; i < n; ++i, pos += 2) {
        const int b = Field(line, pos);
        data[i] = static_cast<BYTE>(b);
        sum += static_cast<unsigned>(b);
    }
    nData = n > 0 ? n : 0;
    const int checksum = Field(line, pos);
    return ((sum + static_cast<unsigned>(checksum)) & 0xFF) == 0xFF ? kRecordOk : kRecordBadChecksum;
}

int CSRecord::ReadRecord(std::istream& in)
{
    if (!in.rdbuf())
        return kRecordNotLoading;
    std::string line;
    if (!std::getline(in, line)) {
        if (in.bad())
            throw std::ios_base::failure("read error");
        return kRecordEndOfFile;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    BYTE data[255];
    int nData = 0;
    const int result = ParseLine(line, m_Type, m_Address, data, nData);
    m_Data.assign(data, data + nData);
    return result;
}
