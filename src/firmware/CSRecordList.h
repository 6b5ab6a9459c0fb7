#pragma once
// The records of one S-record file, in file order, of every accepted type. A file
// is taken whole or not at all: one rejected line leaves the list empty.
//
// Records are kept compactly, every data byte in one shared pool and a small
// fixed entry per record, so a large file costs no allocation per line.

#include "firmware/CSRecord.h"

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

// One record of a list, as its users read it.
struct CSRecordView
{
    char m_Type;
    std::uint32_t m_Address;
    std::span<const BYTE> m_Data;
};

class CSRecordList
{
public:
    virtual ~CSRecordList() = default;

    // Replaces the list with the records of the stream, read line by line until
    // its end; the list stays empty when any line is rejected. Returns the first
    // result that is not kRecordOk (kRecordEndOfFile when the whole file was read).
    // A stream read error throws std::ios_base::failure.
    int Load(std::istream& in);

    // Opens path and loads it. A file that cannot be opened or read throws
    // CFileException naming it.
    int LoadFile(const std::string& path);

    void RemoveAll();
    int GetSize() const { return static_cast<int>(m_Records.size()); }
    bool IsEmpty() const { return m_Records.empty(); }
    CSRecordView GetAt(int index) const;
    CSRecordView operator[](int index) const { return GetAt(index); }

    // Bytes of memory held (both arrays' capacity), for the benchmarks.
    std::size_t GetMemoryUsed() const;

private:
    struct Entry
    {
        std::uint32_t nAddress;
        std::uint32_t nOffset;  // of its data in m_Pool
        BYTE nLength;
        char chType;
    };

    void Append(char type, std::uint32_t address, const BYTE* data, int length);
    int LoadLines(std::istream& in);

    std::vector<Entry> m_Records;
    std::vector<BYTE> m_Pool;
};
