#pragma once
// Firmware files and a throw-away profile for the GUI cases.

#include <string>

// One S-record line (type, address of addressBytes bytes, data) with its checksum.
std::string SRecordLine(char type, unsigned address, int addressBytes, const std::string& data);
// A ".mot" file whose header names `header`, with `bytes` (a multiple of 32) of
// data records at `base`.
std::string MotFile(const std::string& header, unsigned base = 0, unsigned bytes = 256);
// A DLE07 binary image with the given magic ("DLE7" or "DL72") and a valid CRC.
std::string BinImage(const std::string& magic, std::size_t size = 64);

// A folder of its own with XDG_CONFIG_HOME and XDG_CACHE_HOME inside it, so the
// profile and the package workspace of a case are its own.
class CGuiScratch
{
public:
    CGuiScratch();
    ~CGuiScratch();
    std::string Path(const std::string& name) const { return m_strRoot + "/" + name; }
    std::string Write(const std::string& name, const std::string& bytes) const;
    // The profile file, written before the window opens.
    void WriteProfile(const std::string& text) const;
    std::string ReadProfile() const;

private:
    std::string m_strRoot;
};
