#pragma once
// Small firmware files for the tests, written into a throw-away folder.

#include "common/SRecordText.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// An S-record line with a correct checksum: type, address (width by type), data.
inline std::string MakeRecord(char type, std::uint32_t address, const std::vector<std::uint8_t>& data)
{
    return srec::Record(type, address, data);
}

inline std::string MakeHeader(const std::string& text)
{
    return MakeRecord('0', 0, std::vector<std::uint8_t>(text.begin(), text.end()));
}

class CTempFolder
{
public:
    CTempFolder()
    {
        std::string templ = (std::filesystem::temp_directory_path() / "brisel-test-XXXXXX").string();
        m_path = ::mkdtemp(templ.data());
    }
    ~CTempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string Write(const std::string& name, const std::string& content) const
    {
        const std::string path = m_path + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const
    {
        return Write(name, std::string(bytes.begin(), bytes.end()));
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};
