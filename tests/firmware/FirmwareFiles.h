#pragma once
// Small firmware files for the tests, written into a throw-away folder.

#include "common/SRecordText.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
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

// A device that reads like an endless file: never to be taken for a firmware file.
#ifdef _WIN32
inline const std::string kEndlessDevice = "NUL";
#else
inline const std::string kEndlessDevice = "/dev/zero";
#endif

class CTempFolder
{
public:
    CTempFolder()
    {
        // A fresh folder of its own, made by this process (create_directory fails on
        // one that exists).
        std::random_device random;
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (;;) {
            const std::filesystem::path path = base / ("brisel-test-" + std::to_string(random()));
            if (std::filesystem::create_directory(path)) {
                m_path = path.generic_string();
                break;
            }
        }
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
