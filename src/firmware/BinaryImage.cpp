/*
 * Computes the CRC of a file and loads binary firmware images, checking size, CRC and magic in
 * that order. Refusals of an image's content come back as a BinaryImageResult, while failed reads
 * are thrown as CFileException. LoadBinaryImage adds the file handling around CheckBinaryImage,
 * which works on bytes already in memory.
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
        // The last block is usually short and sets the fail state, yet its bytes still count: a
        // file of 70000 bytes gives 65536, then 4464.
        const std::streamsize got = in.gcount();
        crc = UpdateCrc16(crc, reinterpret_cast<const BYTE*>(buf.data()), static_cast<std::size_t>(got));
    }
    // The end of the file also sets the fail bit, so only the bad bit tells a real read error.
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
    std::memcpy(&value, magic, 4);
    return value;
}

BinaryImageResult CheckBinaryImage(std::span<const BYTE> bytes, std::uint32_t& magic)
{
    if (bytes.size() > kMaxFirmwareImageSize)
        return BinaryImageResult::TooLarge;
    // Running the CRC over the data and the CRC stored behind it leaves 0 when they match. Empty
    // input keeps 0xFFFF and is refused here.
    if (UpdateCrc16(0xFFFF, bytes.data(), bytes.size()) != 0)
        return BinaryImageResult::BadCrc;
    // The magic is bytes 4 to 7, so the length is tested before they are read.
    if (bytes.size() < 8 || !IsBinaryImageMagic(bytes.data() + 4))
        return BinaryImageResult::BadMagic;
    // Set only for an accepted image; after a refusal the caller's value is unchanged.
    magic = PackImageMagic(bytes.data() + 4);
    return BinaryImageResult::Loaded;
}

// Unless the result is Loaded, the image is left empty, also when an exception is thrown.
BinaryImageResult LoadBinaryImage(const std::string& path, std::vector<BYTE>& image, std::uint32_t& magic)
{
    image.clear();
    std::ifstream in;
    OpenInputFile(path, in);
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    if (length < 0)
        ReadFailed(path);
    // A huge file is refused by its length, before it is read.
    if (static_cast<std::uint64_t>(length) > kMaxFirmwareImageSize)
        return BinaryImageResult::TooLarge;
    in.seekg(0);
    image.resize(static_cast<std::size_t>(length));
    in.read(reinterpret_cast<char*>(image.data()), length);
    // Fewer bytes than the length measured above count as a read error, not as a bad image.
    if (in.gcount() != length) {
        image.clear();
        ReadFailed(path);
    }
    const BinaryImageResult result = CheckBinaryImage(image, magic);
    if (result != BinaryImageResult::Loaded) {
        image.clear();
        image.shrink_to_fit();
    }
    return result;
}
