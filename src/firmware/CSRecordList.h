#pragma once
// The records of one S-record file, in file order, of every accepted type. A file
// is taken whole or not at all: one rejected line leaves the list empty.
//
// Records are kept compactly, every data byte in one shared pool and a small
// fixed entry per record, so a large file costs no allocation per line.

#include "firmware/CSRecord.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <vector>

// No firmware image is larger: a record at a very high address would otherwise
// ask for gigabytes of fill.
constexpr std::uint64_t kMaxFirmwareImageSize = 16u * 1024 * 1024;

inline bool IsDataRecord(char type)
{
    return type == '1' || type == '2' || type == '3';
}

// S7, S8 and S9 end a file of S3, S2 and S1 records (and give its start address).
inline bool IsEndRecord(char type)
{
    return type == '7' || type == '8' || type == '9';
}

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
    // Every data byte of a data record lands in the image, so a file with more of
    // them than kMaxFirmwareImageSize (or as many header bytes or records) can
    // never be loaded: it ends as kRecordTooLarge while still small in memory.
    // A stream read error throws std::ios_base::failure.
    int Load(std::istream& in);

    // Opens path and loads it. A file that cannot be opened or read throws
    // CFileException naming it.
    int LoadFile(const std::string& path);

    // Whether the records read hold an end record (S7, S8 or S9): a file without
    // one may have been cut short, and S-record tools warn of it. Gone with the
    // records (RemoveAll, Drain).
    bool HasEndRecord() const { return m_bEndRecord; }

    void RemoveAll();
    int GetSize() const { return static_cast<int>(m_Records.size()); }
    bool IsEmpty() const { return m_Records.empty(); }
    CSRecordView GetAt(int index) const
    {
        const Entry& e = m_Records[static_cast<std::size_t>(index)];
        const BYTE* data = m_Blocks[e.nPos / kBlockSize].get() + e.nPos % kBlockSize;
        return {e.chType, e.nAddress, std::span<const BYTE>(data, e.nLength)};
    }
    CSRecordView operator[](int index) const { return GetAt(index); }

    // Walks the records in order while giving their memory back, for a reader
    // that needs each record once (the image is built as the list shrinks). visit
    // returns false to stop. The list is empty afterwards, whether stopped or not.
    template <class Visit>
    void Drain(Visit&& visit)
    {
        std::size_t released = 0;  // blocks before this one are gone
        for (std::size_t i = 0; i < m_Records.size(); ++i) {
            const std::size_t block = m_Records[i].nPos / kBlockSize;
            while (released < block)
                m_Blocks[released++].reset();
            if (!visit(GetAt(static_cast<int>(i))))
                break;
        }
        RemoveAll();
        m_Records.shrink_to_fit();
    }

private:
    struct Entry
    {
        std::uint32_t nAddress;
        std::uint32_t nPos;  // of its data: block * kBlockSize + offset in the block
        BYTE nLength;
        char chType;
    };
    // Data blocks never move once written and no record straddles two. Their
    // size is that of a large page, so each costs one page fault.
    static constexpr std::size_t kBlockSize = 2u << 20;
    struct BlockFree
    {
        void operator()(BYTE* p) const;
    };

    BYTE* Reserve();  // room for the longest record's data
    void Commit(char type, std::uint32_t address, int length);
    int LoadLines(std::istream& in);

    std::vector<Entry> m_Records;
    std::vector<std::unique_ptr<BYTE[], BlockFree>> m_Blocks;
    std::size_t m_nBlockUsed = 0;  // bytes used in the last block
    bool m_bEndRecord = false;
};
