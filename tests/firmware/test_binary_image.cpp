/*
 * Checks how binary firmware images are accepted: the CRC over the whole file is judged first,
 * then the four magic bytes at offset 4. MakeImage builds files with a matching CRC, which the
 * tests damage where needed and write through CTempFolder. Bad content comes back as a result
 * code, an unreadable path as a CFileException.
 */
#include "FirmwareFiles.h"
#include "firmware/BinaryImage.h"
#include "firmware/CFileException.h"
#include "link/frame/ModbusFrame.h"

#include <gtest/gtest.h>

#include <cstring>

using Bytes = std::vector<std::uint8_t>;

namespace {
// Bytes with the magic at offset 4 and the CRC appended, low byte first.
Bytes MakeImage(const char* magic, std::size_t bodySize)
{
    // bodySize must be at least 8, as the magic fills bytes 4 to 7.
    Bytes b(bodySize, 0x5A);
    b[0] = 0x00;
    b[1] = 0xFF;
    std::copy(magic, magic + 4, b.begin() + 4);
    // Appended low byte first, this CRC makes the CRC over the whole file come out as 0.
    const std::uint16_t crc = CalcCrc16(b.data(), static_cast<int>(b.size()));
    b.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    b.push_back(static_cast<std::uint8_t>(crc >> 8));
    return b;
}
}

TEST(BinaryImage, CrcComesFirstThenTheMagic)
{
    CTempFolder dir;
    Bytes badCrcBadMagic = MakeImage("XXXX", 100);
    badCrcBadMagic[50] ^= 1;
    Bytes badCrc = MakeImage("DLE7", 100);
    badCrc.back() ^= 0x80;
    struct Case { const char* what; Bytes bytes; BinaryImageResult result; };
    // An empty file leaves the CRC at 0xFFFF, not 0, hence BadCrc.
    const Case cases[] = {
        {"DLE7", MakeImage("DLE7", 3000), BinaryImageResult::Loaded},
        {"DL72", MakeImage("DL72", 8), BinaryImageResult::Loaded},
        {"magic in lower case", MakeImage("dle7", 100), BinaryImageResult::BadMagic},
        {"other magic", MakeImage("DLE8", 100), BinaryImageResult::BadMagic},
        {"FF FF: CRC register ends at 0, no magic", {0xFF, 0xFF}, BinaryImageResult::BadMagic},
        {"empty file", {}, BinaryImageResult::BadCrc},
        {"both wrong", badCrcBadMagic, BinaryImageResult::BadCrc},
        {"stored CRC wrong", badCrc, BinaryImageResult::BadCrc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.Write("f.bin", c.bytes);
        // Filled beforehand, so a failed load has to clear it.
        Bytes image{1, 2, 3};
        std::uint32_t magic = 0;
        EXPECT_EQ(LoadBinaryImage(path, image, magic), c.result);
        if (c.result == BinaryImageResult::Loaded) {
            EXPECT_EQ(image, c.bytes);  // every byte, the stored CRC included
            EXPECT_EQ(std::memcmp(&magic, c.bytes.data() + 4, 4), 0);
        } else {
            EXPECT_TRUE(image.empty());
        }
    }
}

TEST(BinaryImage, ComputeFileCrcRunsOverTheWholeFileInPieces)
{
    CTempFolder dir;
    EXPECT_EQ(ComputeFileCrc(dir.Write("empty.bin", Bytes{})), 0xFFFF);
    Bytes big(200000);
    // i * 7 alone repeats every 256 bytes; the shifted part changes every 512, so swapped pieces
    // would show.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    EXPECT_EQ(ComputeFileCrc(dir.Write("big.bin", big)), CalcCrc16(big.data(), static_cast<int>(big.size())));
    EXPECT_EQ(ComputeFileCrc(dir.Write("valid.bin", MakeImage("DLE7", 70000))), 0);
}

TEST(BinaryImage, UnreadableFilesRaiseAnErrorNamingThem)
{
    CTempFolder dir;
    const std::string missing = dir.Path() + "/missing.bin";
    try {
        ComputeFileCrc(missing);
        FAIL() << "no exception";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::fileNotFound);
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos);
    }
    Bytes image;
    std::uint32_t magic = 0;
    // Neither is a regular file. Reading the endless device to its end would never finish, so it
    // has to be refused beforehand.
    for (const std::string& notAFile : {dir.Path(), kEndlessDevice}) {
        try {
            LoadBinaryImage(notAFile, image, magic);
            FAIL() << notAFile;
        } catch (const CFileException& e) {
            EXPECT_EQ(std::string(e.what()), notAFile + " is not a file.");
        }
    }
}
