#pragma once
// SHA-256 of firmware files and images, for download records and `brisel-cli info`.
// Written here rather than taken from a crypto library: it is the only digest the
// program needs, and the Windows build would otherwise cross-build one more library.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class CSha256
{
public:
    CSha256();
    void Add(const void* data, std::size_t size);
    // The digest of everything added; the object is spent afterwards.
    std::array<std::uint8_t, 32> Finish();
    // Lower-case hex of Finish().
    std::string FinishHex();

private:
    void Block(const std::uint8_t* block);

    std::array<std::uint32_t, 8> m_state;
    std::array<std::uint8_t, 64> m_buffer{};
    std::size_t m_nBuffered = 0;
    std::uint64_t m_nTotal = 0;
};

std::string Sha256Hex(const void* data, std::size_t size);
// The digest of a whole file, read in pieces; empty when it cannot be read.
std::string Sha256HexOfFile(const std::string& path);
