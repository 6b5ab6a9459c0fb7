#include "link/frame/ModbusFrame.h"

#include <array>

namespace {
constexpr std::array<std::uint16_t, 256> MakeCrcTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
        table[i] = crc;
    }
    return table;
}
constexpr auto kCrcTable = MakeCrcTable();

// Slice k: the register after a byte followed by k zero bytes. Eight bytes then
// take eight independent look-ups instead of a chain of eight: a 16 MiB image is
// checked several times faster.
constexpr std::array<std::array<std::uint16_t, 256>, 8> MakeCrcSlices()
{
    std::array<std::array<std::uint16_t, 256>, 8> slices{};
    slices[0] = kCrcTable;
    for (std::size_t k = 1; k < slices.size(); ++k)
        for (unsigned b = 0; b < 256; ++b)
            slices[k][b] = static_cast<std::uint16_t>((slices[k - 1][b] >> 8) ^ kCrcTable[slices[k - 1][b] & 0xFF]);
    return slices;
}
constexpr auto kCrcSlices = MakeCrcSlices();
}

std::uint16_t CalcCrc16(const std::uint8_t* data, int length)
{
    return length > 0 ? UpdateCrc16(0xFFFF, data, static_cast<std::size_t>(length)) : 0xFFFF;
}

std::uint16_t UpdateCrc16(std::uint16_t crc, const std::uint8_t* data, std::size_t length)
{
    const auto& t = kCrcSlices;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const std::uint8_t* p = data + i;
        crc = static_cast<std::uint16_t>(t[7][p[0] ^ (crc & 0xFF)] ^ t[6][p[1] ^ (crc >> 8)] ^ t[5][p[2]] ^ t[4][p[3]] ^
                                         t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    }
    for (; i < length; ++i)
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFF]);
    return crc;
}

// The buffer must have room for two bytes beyond length.
int AppendCrc16(std::uint8_t* frame, int length)
{
    const std::uint16_t crc = CalcCrc16(frame, length);
    frame[length] = static_cast<std::uint8_t>(crc & 0xFF);
    frame[length + 1] = static_cast<std::uint8_t>(crc >> 8);
    return length + 2;
}

int PredictResponseLength(const std::uint8_t* data, int count)
{
    std::uint8_t length = 255;  // arithmetic modulo 256, as the rule is stated
    if (count < 3)
        return length;
    const std::uint8_t function = data[1];
    // The top bit marks an exception reply: 0x83 gives 5 bytes (address, function, exception code,
    // two CRC bytes), 0xAB gives 6.
    if (function & 0x80)
        return (function & 0x7F) == 0x2B ? 6 : 5;

    switch (function) {
    case 1: case 2: case 3: case 4: case 23:
        // The third byte counts the data bytes; the 5 are address, function, that count and the
        // CRC. A count of 4 gives 9.
        length = static_cast<std::uint8_t>(data[2] + 5);
        break;
    case 5: case 6: case 15: case 16:
        length = 8;
        break;
    case 22:
        length = 10;
        break;
    case 0x41: case 0x42: case 0x43: case 0x44:
    case 0x47:  // page prepare: status reply with CRC, like the other bootloader functions
        length = 5;
        break;
    case 0x2B:
        if (count >= 9) {
            const int objects = data[7];
            int p = 9;
            // Eight header bytes and two CRC bytes. Each object then adds its id, its length byte
            // and its m data bytes, so one object of 3 bytes gives 10 + 3 + 2 = 15. Until the
            // length byte of the last object can be read, the answer stays 255.
            std::uint8_t running = 10;
            int walked = 0;
            while (walked < objects && p < count - 1) {
                const int m = data[p];
                p += m + 2;
                running = static_cast<std::uint8_t>(running + m + 2);
                ++walked;
            }
            if (walked == objects)
                length = running;
        }
        break;
    default:
        break;
    }
    return length;
}

bool IsResponseComplete(const std::uint8_t* data, int count)
{
    return count >= 3 && PredictResponseLength(data, count) == count;
}
