/*
 * Builds firmware files in memory and gives a GUI case a folder tree of its own. SRecordLine
 * supplies the lines of MotFile, BinImage ends its bytes with a CRC, and CGuiScratch puts bytes on
 * disk. Its constructor redirects the XDG variables, so it must run before the profile is looked
 * up.
 */
#include "GuiFixtures.h"

#include "common/SRecordText.h"

#include "link/frame/ModbusFrame.h"
#include "platform/ProgramFolders.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

std::string SRecordLine(char type, unsigned address, int addressBytes, const std::string& data)
{
    return srec::Line(type, address, addressBytes, data);
}

std::string MotFile(const std::string& header, unsigned base, unsigned bytes)
{
    std::string file = SRecordLine('0', 0, 2, header);
    std::string block(32, '\0');
    // Data goes out in whole blocks, so 40 bytes would become 64. Addresses have two bytes, so
    // base + bytes must stay within 0x10000.
    for (unsigned a = 0; a < bytes; a += 32) {
        for (unsigned i = 0; i < 32; ++i)
            block[i] = static_cast<char>(a + i);
        file += SRecordLine('1', base + a, 2, block);
    }
    return file + SRecordLine('9', 0, 2, "");
}

std::string BinImage(const std::string& magic, std::size_t size)
{
    // Two bytes are left for the CRC; size must be at least 10 for the magic at offset 4 to fit.
    std::string image(size - 2, '\0');
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>(i * 7);
    // The magic goes in first because the CRC covers it.
    image.replace(4, 4, magic);
    const auto crc = CalcCrc16(reinterpret_cast<const std::uint8_t*>(image.data()), static_cast<int>(image.size()));
    image += static_cast<char>(crc & 0xFF);
    image += static_cast<char>(crc >> 8);
    return image;
}

CGuiScratch::CGuiScratch()
{
    // mkdtemp writes the final name into this array, so it can't be a literal.
    char tmpl[] = "/tmp/brisel-gui-XXXXXX";
    m_strRoot = mkdtemp(tmpl);
    // The environment belongs to the whole process, so a second object would redirect the first
    // one's profile too.
    setenv("XDG_CONFIG_HOME", Path("config").c_str(), 1);
    setenv("XDG_CACHE_HOME", Path("cache").c_str(), 1);
}

CGuiScratch::~CGuiScratch()
{
    // With an error code a failed removal doesn't throw out of the destructor.
    std::error_code ec;
    fs::remove_all(m_strRoot, ec);
}

std::string CGuiScratch::Write(const std::string& name, const std::string& bytes) const
{
    const std::string path = Path(name);
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

void CGuiScratch::WriteProfile(const std::string& text) const
{
    CreateFolders(GetConfigFolder());
    std::ofstream(GetProfilePath(), std::ios::binary) << text;
}

std::string CGuiScratch::ReadProfile() const
{
    std::ifstream in(GetProfilePath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
