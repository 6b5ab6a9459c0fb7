#pragma once
// Writes Motorola S-record text: lines for the test fixtures, whole files for the
// sample firmware and the benchmarks. The program itself never writes S-records.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace srec {

// Address width of a record type: 2 bytes for S0, S1, S5, S9; 3 for S2, S6, S8;
// 4 for S3, S7.
inline int AddressBytes(char type)
{
    if (type == '2' || type == '6' || type == '8')
        return 3;
    if (type == '3' || type == '7')
        return 4;
    return 2;
}

// One record without its line end: type, address of addressBytes bytes, data, checksum.
inline std::string Record(char type, std::uint32_t address, int addressBytes, const std::uint8_t* data,
                          std::size_t n)
{
    static const char hex[] = "0123456789ABCDEF";
    const unsigned count = static_cast<unsigned>(addressBytes + n + 1);
    unsigned sum = count;
    std::string line;
    line.reserve(4 + 2 * (count + 1));
    line += 'S';
    line += type;
    const auto put = [&](unsigned b) {
        line += hex[(b >> 4) & 0xF];
        line += hex[b & 0xF];
    };
    put(count);
    for (int i = addressBytes - 1; i >= 0; --i) {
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

// The same with the address width of the type.
inline std::string Record(char type, std::uint32_t address, const std::vector<std::uint8_t>& data)
{
    return Record(type, address, AddressBytes(type), data.data(), data.size());
}

// One line of text data: type, address of addressBytes bytes, data, checksum, line end.
inline std::string Line(char type, unsigned address, int addressBytes, const std::string& data,
                        const char* lineEnd = "\r\n")
{
    return Record(type, address, addressBytes, reinterpret_cast<const std::uint8_t*>(data.data()), data.size()) +
           lineEnd;
}

// Deterministic bytes that look like code, not like a fill pattern.
inline std::vector<std::uint8_t> FirmwareBytes(std::size_t size, std::uint32_t seed)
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

struct Segment
{
    std::uint32_t address;
    std::vector<std::uint8_t> bytes;
};

// A whole file, lines ending in LF: header, data records of recordSize bytes of
// the given type, and the matching start-address record. False when it cannot be
// written.
inline bool WriteFile(const std::string& path, const std::string& header, char type,
                      const std::vector<Segment>& segments, std::size_t recordSize)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    constexpr std::size_t kChunk = 1 << 20;
    std::string out;
    out.reserve(kChunk);
    bool ok = true;
    const auto add = [&](const std::string& line) {
        out += line;
        out += '\n';
        if (out.size() > kChunk - 600) {
            ok = std::fwrite(out.data(), 1, out.size(), f) == out.size() && ok;
            out.clear();
        }
    };
    add(Line('0', 0, 2, header, ""));
    for (const Segment& s : segments)
        for (std::size_t at = 0; at < s.bytes.size(); at += recordSize)
            add(Record(type, s.address + static_cast<std::uint32_t>(at), AddressBytes(type), s.bytes.data() + at,
                       std::min(recordSize, s.bytes.size() - at)));
    const char end = type == '1' ? '9' : type == '2' ? '8' : '7';
    add(Record(end, 0, AddressBytes(end), nullptr, 0));
    ok = std::fwrite(out.data(), 1, out.size(), f) == out.size() && ok;
    return std::fclose(f) == 0 && ok;
}

} // namespace srec
