#include "firmware/CSRecord.h"

#include <array>
#include <bit>
#include <cstring>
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

// ParseHex of every pair of characters, so a whole field is one lookup, its quirks
// included ("A?" gives 0xA0, "?A" gives 0).
const std::array<BYTE, 65536>& PairTable()
{
    static const auto table = [] {
        std::array<BYTE, 65536> t{};
        for (int hi = 0; hi < 256; ++hi)
            for (int lo = 0; lo < 256; ++lo) {
                const char pair[2] = {static_cast<char>(hi), static_cast<char>(lo)};
                t[static_cast<std::size_t>(hi << 8 | lo)] = static_cast<BYTE>(CSRecord::ParseHex({pair, 2}));
            }
        return t;
    }();
    return table;
}

// The two-character field at pos, clipped at the end of the line like a substring.
inline int Field(const std::array<BYTE, 65536>& pairs, std::string_view line, std::size_t pos)
{
    if (pos + 2 <= line.size())
        return pairs[static_cast<std::size_t>(static_cast<unsigned char>(line[pos]) << 8 |
                                              static_cast<unsigned char>(line[pos + 1]))];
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

namespace {
// Decodes n bytes of plain hexadecimal pairs; false when any character is not a
// hexadecimal digit, and the caller then takes the slow path with its quirks.
inline bool DecodePlainHex(const char* p, int n, BYTE* out, unsigned& sum)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    int i = 0;
    unsigned total = 0;
    // Eight characters, four bytes, at a time. With every byte below 0x80 the
    // range tests below cannot carry from one byte into the next.
    for (; i + 4 <= n; i += 4) {
        // First character in the lowest byte, whatever the machine's byte order.
        std::uint64_t x = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&x, p + 2 * i, 8);
        } else {
            for (int k = 7; k >= 0; --k)
                x = (x << 8) | static_cast<unsigned char>(p[2 * i + k]);
        }
        if (x & highs)
            return false;
        const std::uint64_t digit = (x + 0x50 * ones) & ~(x + 0x46 * ones);        // '0' … '9'
        const std::uint64_t lower = x | (0x20 * ones);
        const std::uint64_t alpha = (lower + 0x1F * ones) & ~(lower + 0x19 * ones);  // 'a' … 'f'
        if (((digit | alpha) & highs) != highs)
            return false;
        const std::uint64_t v = (x & (0x0F * ones)) + ((x >> 6) & ones) * 9;
        const std::uint64_t pairs = ((v & 0x00FF00FF00FF00FFULL) << 4) | ((v >> 8) & 0x00FF00FF00FF00FFULL);
        const BYTE b0 = static_cast<BYTE>(pairs), b1 = static_cast<BYTE>(pairs >> 16);
        const BYTE b2 = static_cast<BYTE>(pairs >> 32), b3 = static_cast<BYTE>(pairs >> 48);
        out[i] = b0;
        out[i + 1] = b1;
        out[i + 2] = b2;
        out[i + 3] = b3;
        total += static_cast<unsigned>(b0) + b1 + b2 + b3;
    }
    int bad = 0;
    for (; i < n; ++i) {
        const int hi = kHex[static_cast<unsigned char>(p[2 * i])];
        const int lo = kHex[static_cast<unsigned char>(p[2 * i + 1])];
        bad |= hi | lo;  // negative for any character that is not a digit
        const unsigned v = static_cast<unsigned>((hi << 4) | lo) & 0xFF;
        out[i] = static_cast<BYTE>(v);
        total += v;
    }
    sum += total;
    return bad >= 0;
}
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

    const auto& pairs = PairTable();
    const int count = Field(pairs, line, 2);
    if (line.size() < static_cast<std::size_t>(2 * count + 4))
        return kRecordTooShort;

    const int n = count - width - 1;
    if (n >= 0) {
        // Every field lies inside the line: address, data and checksum decoded in
        // place, the data straight into the caller's buffer.
        BYTE head[4];
        BYTE checksum;
        unsigned sum = static_cast<unsigned>(count);
        const char* p = line.data() + 4;
        if (DecodePlainHex(p, width, head, sum) && DecodePlainHex(p + 2 * width, n, data, sum) &&
            DecodePlainHex(p + 2 * (width + n), 1, &checksum, sum)) {
            address = 0;
            for (int i = 0; i < width; ++i)
                address = (address << 8) | head[i];
            nData = n;
            return (sum & 0xFF) == 0xFF ? kRecordOk : kRecordBadChecksum;
        }
    }

    std::size_t pos = 4;
    unsigned sum = static_cast<unsigned>(count);
    address = 0;
    for (int i = 0; i < width; ++i, pos += 2) {
        const int b = Field(pairs, line, pos);
        address = (address << 8) | static_cast<std::uint32_t>(b);
        sum += static_cast<unsigned>(b);
    }
    for (int i = 0; i < n; ++i, pos += 2) {
        const int b = Field(pairs, line, pos);
        data[i] = static_cast<BYTE>(b);
        sum += static_cast<unsigned>(b);
    }
    nData = n > 0 ? n : 0;
    const int checksum = Field(pairs, line, pos);
    return ((sum + static_cast<unsigned>(checksum)) & 0xFF) == 0xFF ? kRecordOk : kRecordBadChecksum;
}

int CSRecord::ReadRecord(std::istream& in)
{
    if (!in.rdbuf())
        return kRecordNotLoading;
    // A line ends at LF, at CR LF and at a CR alone.
    std::string line;
    std::istream::sentry ok(in, true);
    bool bEnded = false;
    if (ok) {
        std::streambuf& buf = *in.rdbuf();
        try {
            for (int c = buf.sbumpc(); c != std::char_traits<char>::eof(); c = buf.sbumpc()) {
                if (c == '\n' || c == '\r') {
                    if (c == '\r' && buf.sgetc() == '\n')
                        buf.sbumpc();
                    bEnded = true;
                    break;
                }
                line += static_cast<char>(c);
            }
        } catch (...) {
            in.setstate(std::ios::badbit);
            throw std::ios_base::failure("read error");
        }
    }
    if (!bEnded && line.empty()) {
        if (in.bad())
            throw std::ios_base::failure("read error");
        in.setstate(std::ios::eofbit | std::ios::failbit);
        return kRecordEndOfFile;
    }
    BYTE data[255];
    int nData = 0;
    const int result = ParseLine(line, m_Type, m_Address, data, nData);
    m_Data.assign(data, data + nData);
    return result;
}
