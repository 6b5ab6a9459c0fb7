/*
 * Takes a binary image through length, CRC and magic, and fills the caller's buffer only after all
 * three pass. The CRC pass opens the file a second time, so it leaves the loader's own stream
 * position alone. A rejected image is a returned result, while a read failure throws through
 * ReadFailed.
 */
#include "firmware/BinaryImage.h"

#include "firmware/CFileException.h"
#include "firmware/FileAccess.h"
#include "firmware/ImageLayout.h"
#include "link/frame/ModbusFrame.h"

#include <cstring>
#include <fstream>

namespace {
void ReadFailed(const std::string& path)
{
    throw CFileException(CFileException::hardIO, 0, path);
}
}

std::uint16_t ComputeFileCrc(const std::string& path)
{
    std::ifstream in;
    OpenInputFile(path, in);
    std::uint16_t crc = 0xFFFF;
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        // A short last read fails the stream, yet its bytes still count: 70000 bytes arrive as
        // 65536 and then 4464.
        const std::streamsize got = in.gcount();
        crc = UpdateCrc16(crc, reinterpret_cast<const BYTE*>(buf.data()), static_cast<std::size_t>(got));
    }
    if (in.bad())
        ReadFailed(path);
    return crc;
}

bool IsBinaryImageMagic(const BYTE magic[4])
{
    return std::memcmp(magic, "DLE7", 4) == 0 || std::memcmp(magic, "DL72", 4) == 0;
}

std::uint32_t PackImageMagic(const BYTE magic[4])
{
    // Bytes in file order, whatever the machine's byte order.
    std::uint32_t value;
    // On a little-endian machine "DLE7" becomes 0x37454C44.
    std::memcpy(&value, magic, 4);
    return value;
}

BinaryImageResult LoadBinaryImage(const std::string& path, std::vector<BYTE>& image, std::uint32_t& magic)
{
    image.clear();
    std::ifstream in;
    OpenInputFile(path, in);
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    if (length < 0)
        ReadFailed(path);
    if (static_cast<std::uint64_t>(length) > kMaxFirmwareImageSize)
        return BinaryImageResult::TooLarge;
    if (ComputeFileCrc(path) != 0)
        return BinaryImageResult::BadCrc;

    BYTE bytes[4] = {};
    in.seekg(4);
    in.read(reinterpret_cast<char*>(bytes), 4);
    if (in.bad())
        ReadFailed(path);
    // A file shorter than eight bytes delivers fewer than four here and counts as BadMagic.
    if (in.gcount() < 4 || !IsBinaryImageMagic(bytes))
        return BinaryImageResult::BadMagic;
    magic = PackImageMagic(bytes);

    in.clear();
    in.seekg(0);
    image.resize(static_cast<std::size_t>(length));
    in.read(reinterpret_cast<char*>(image.data()), length);
    // Also catches a file that shrank after it was measured; no partial image survives the throw.
    if (in.gcount() != length) {
        image.clear();
        ReadFailed(path);
    }
    return BinaryImageResult::Loaded;
}
