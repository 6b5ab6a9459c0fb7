#pragma once
// Writes Motorola S-record text, for the sample firmware and the benchmarks.
// The program itself never writes S-records.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One record line (without its line break): type '0' … '9', address, data.
inline std::string FormatSRecord(char type, std::uint32_t address, const std::uint8_t* data, std::size_t n)
{
    int width = 2;
    if (type == '2' || type == '6' || type == '8')
        width = 3;
    else if (type == '3' || type == '7')
        width = 4;
    static const char hex[] = "0123456789ABCDEF";
    std::string line = "S";
    line += type;
    const unsigned count = static_cast<unsigned>(width + n + 1);
    unsigned sum = count;
    const auto put = [&](unsigned b) {
        line += hex[(b >> 4) & 0xF];
        line += hex[b & 0xF];
    };
    put(count);
    for (int i = width - 1; i >= 0; --i) {
        const unsigned b = (address >> (8 * i)) & 0xFF;
        put(b);
        sum += b;
    }
    for (std::size_t i = 0; i < n; ++i) {
        put(data[i]);
        sum += data[i];
    }
    put(~sum & 0xFF);
    return line;
}

// Deterministic bytes that look like code, not like a fill pattern.
inline std::vector<std::uint8_t> MakeFirmwareBytes(std::size_t size, std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = seed ? seed : 1;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

struct SRecordSegment
{
    std::uint32_t address;
    std::vector<std::uint8_t> bytes;
};

// A whole file: header, data records of recordSize bytes of the given type, and
// the matching start-address record. Returns false when it cannot be written.
inline bool WriteSRecordFile(const std::string& path, const std::string& header, char type,
                             const std::vector<SRecordSegment>& segments, std::size_t recordSize)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::string out;
    out.reserve(1 << 20);
    out += FormatSRecord('0', 0, reinterpret_cast<const std::uint8_t*>(header.data()), header.size()) + "\n";
    for (const SRecordSegment& s : segments) {
        for (std::size_t at = 0; at < s.bytes.size(); at += recordSize) {
            const std::size_t n = std::min(recordSize, s.bytes.size() - at);
            out += FormatSRecord(type, s.address + static_cast<std::uint32_t>(at), s.bytes.data() + at, n);
            out += '\n';
            if (out.size() > (1 << 20) - 600) {
                std::fwrite(out.data(), 1, out.size(), f);
                out.clear();
            }
        }
    }
    const char end = type == '1' ? '9' : type == '2' ? '8' : '7';
    out += FormatSRecord(end, 0, nullptr, 0) + "\n";
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
}
