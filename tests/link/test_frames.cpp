/*
 * Checks the Modbus CRC-16 and the rule that tells from the bytes received so far whether a
 * response is whole. The CRC is pinned first, to known values and to a bitwise reference, because
 * the sample responses get their last two bytes from the same code. Those responses are then
 * replayed as growing prefixes, the way bytes arrive on a line. The last tests ask for the
 * predicted length directly, at the prefixes where it is still unknown or wraps.
 */
#include "link/frame/ModbusFrame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> frame)
{
    // AppendCrc16 is given the length without the CRC and writes behind it, so the room must exist
    // before the call.
    frame.resize(frame.size() + 2);
    AppendCrc16(frame.data(), static_cast<int>(frame.size() - 2));
    return frame;
}

// The first count at which the completion rule fires, fed one byte at a time; 0 if never.
int CompletesAt(const std::vector<std::uint8_t>& bytes)
{
    // Stopping at the first hit shows a rule that fires too early as well as one that fires late.
    for (int n = 1; n <= static_cast<int>(bytes.size()); ++n)
        if (IsResponseComplete(bytes.data(), n))
            return n;
    return 0;
}
}

TEST(Crc16, StandardCheckValueAndSelfCheck)
{
    std::vector<std::uint8_t> digits{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(CalcCrc16(digits.data(), 9), 0x4B37);
    // Low byte first, as in a frame: run over data and its own CRC, the register ends at 0.
    digits.push_back(0x37);
    digits.push_back(0x4B);
    EXPECT_EQ(CalcCrc16(digits.data(), 11), 0);
    // A zero or negative length reads nothing and leaves the start value.
    EXPECT_EQ(CalcCrc16(digits.data(), 0), 0xFFFF);
    EXPECT_EQ(CalcCrc16(digits.data(), -3), 0xFFFF);
}

// The register taken bit by bit from the polynomial's definition (reflected 0x8005),
// against the table-driven CRC over every length and alignment around its steps
// of eight bytes, and over a piece split anywhere.
TEST(Crc16, AgreesWithTheBitwiseDefinitionAtEveryLengthAndSplit)
{
    const auto bitwise = [](std::uint16_t crc, const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            crc ^= p[i];
            // The lowest bit leaves first, so the register shifts right and the polynomial is used
            // mirrored, as 0xA001.
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
        }
        return crc;
    };
    std::vector<std::uint8_t> bytes(100);
    // A fixed seed gives the same bytes on every run, so a failing offset and length can be
    // repeated.
    std::uint32_t x = 12345;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    for (std::size_t offset = 0; offset < 8; ++offset)
        for (std::size_t n = 0; n + offset <= bytes.size(); ++n)
            ASSERT_EQ(UpdateCrc16(0xFFFF, bytes.data() + offset, n), bitwise(0xFFFF, bytes.data() + offset, n))
                << offset << "+" << n;
    const std::uint16_t whole = CalcCrc16(bytes.data(), static_cast<int>(bytes.size()));
    // Splits at 0 and 100 hand over an empty piece, which must return the register unchanged.
    for (std::size_t split = 0; split <= bytes.size(); ++split)
        ASSERT_EQ(UpdateCrc16(UpdateCrc16(0xFFFF, bytes.data(), split), bytes.data() + split, bytes.size() - split),
                  whole) << split;
}

TEST(Crc16, ReadHoldingRegisterRequest)
{
    const auto frame = WithCrc({0x01, 0x03, 0x00, 0x18, 0x00, 0x01});
    const std::vector<std::uint8_t> expected{0x01, 0x03, 0x00, 0x18, 0x00, 0x01, 0x04, 0x0D};
    EXPECT_EQ(frame, expected);
}

TEST(CompletionRule, TableOfResponses)
{
    struct Case { const char* what; std::vector<std::uint8_t> bytes; int completesAt; };
    // Where the rule fires, the count is the whole frame: 3 bytes up to the byte count, 2 data and
    // 2 CRC make 7. The device id row has 8 bytes, objects of 2+3 and 2+5, and 2 CRC: 22.
    const Case cases[] = {
        {"function 3, two data bytes", WithCrc({0x01, 0x03, 0x02, 0x12, 0x34}), 7},
        {"exception 0x83", WithCrc({0x01, 0x83, 0x02}), 5},
        {"exception 0xAB needs six bytes", WithCrc({0x01, 0xAB, 0x01, 0x00}), 6},
        {"write single register", WithCrc({0x01, 0x06, 0x00, 0x01, 0x00, 0x03}), 8},
        {"function 22", WithCrc({0x01, 0x16, 0, 1, 0, 2, 0, 3}), 10},
        {"data block status", WithCrc({0x01, 0x42, 0x00}), 5},
        {"run mode status", WithCrc({0x01, 0x43, 0x00}), 5},
        {"page prepare status", WithCrc({0x01, 0x47, 0x20}), 5},
        {"device id, two objects of 3 and 5",
         WithCrc({0x01, 0x2B, 0x0E, 0x01, 0x01, 0x00, 0x00, 0x02, 0x01, 0x03, 'a', 'b', 'c', 0x02, 0x05, '1', '.', '2', '3', '4'}),
         22},
        {"device id, no objects", WithCrc({0x01, 0x2B, 0x0E, 0x01, 0x01, 0x00, 0x00, 0x00}), 10},
        {"write multiple registers (16)", WithCrc({0x01, 0x10, 0x00, 0x01, 0x00, 0x02}), 8},
        {"function 10 is never complete by the rule", WithCrc({0x01, 0x0A, 0x00, 0x01, 0x00, 0x02}), 0},
        {"nor 11", WithCrc({0x01, 0x0B, 0x02, 0x00, 0x00}), 0},
        {"nor 17", WithCrc({0x01, 0x11, 0x02, 0x00, 0x00}), 0},
        {"unknown function", WithCrc({0x01, 0x50, 0x00}), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompletesAt(c.bytes), c.completesAt) << c.what;
}

TEST(CompletionRule, FewerThanThreeBytesAreNeverComplete)
{
    for (int a = 0; a < 256; ++a) {
        const std::uint8_t two[2] = {0x01, static_cast<std::uint8_t>(a)};
        ASSERT_FALSE(IsResponseComplete(two, 2));
        // 255 means the length is not known yet.
        ASSERT_EQ(PredictResponseLength(two, 2), 255);
    }
}

TEST(CompletionRule, DeviceIdLengthUnknownUntilPastTheLastLengthByte)
{
    const auto r = WithCrc({0x01, 0x2B, 0x0E, 0x01, 0x01, 0x00, 0x00, 0x02, 0x01, 0x03, 'a', 'b', 'c', 0x02, 0x05, '1', '.', '2', '3', '4'});
    // Eight bytes end with the object count, before any object's length.
    EXPECT_EQ(PredictResponseLength(r.data(), 8), 255);
    EXPECT_EQ(PredictResponseLength(r.data(), 15), 255);  // second length byte is the last byte
    EXPECT_EQ(PredictResponseLength(r.data(), 16), 22);
}

TEST(CompletionRule, ByteCountOf251OrMoreWraps)
{
    // The prediction is the byte count plus 5, kept to 8 bits: 251 + 5 = 256 gives 0, 255 + 5 =
    // 260 gives 4.
    const std::uint8_t r251[3] = {0x01, 0x03, 251};
    const std::uint8_t r255[3] = {0x01, 0x03, 255};
    EXPECT_EQ(PredictResponseLength(r251, 3), 0);
    EXPECT_EQ(PredictResponseLength(r255, 3), 4);
    EXPECT_FALSE(IsResponseComplete(r255, 3));
}
