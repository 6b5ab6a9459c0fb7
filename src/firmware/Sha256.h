#pragma once
// SHA-256 of firmware files and images, for download records and `brisel-cli info`.
// Written here rather than taken from a crypto library: it is the only digest the
// program needs, and the Windows build would otherwise cross-build one more library.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Which block function runs: the processor's SHA instructions where it has them
// (x86 SHA extensions, several times faster), or the portable one everywhere.
enum class Sha256Engine
{
    Best,
    Portable,
};

class CSha256
{
public:
    explicit CSha256(Sha256Engine engine = Sha256Engine::Best);
    void Add(const void* data, std::size_t size);
    // The digest of everything added; the object is spent afterwards.
    std::array<std::uint8_t, 32> Finish();
    // Lower-case hex of Finish().
    std::string FinishHex();

private:
    void Blocks(const std::uint8_t* data, std::size_t nBlocks);
    void Block(const std::uint8_t* block);

    std::array<std::uint32_t, 8> m_state;
    std::array<std::uint8_t, 64> m_buffer{};
    std::size_t m_nBuffered = 0;
    std::uint64_t m_nTotal = 0;
    bool m_bAccelerated = false;
};

std::string Sha256Hex(const void* data, std::size_t size);
// The digest of a whole file, read in pieces; empty when it cannot be read.
std::string Sha256HexOfFile(const std::string& path);
