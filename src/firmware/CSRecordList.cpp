#include "firmware/CSRecordList.h"

#include "firmware/CFileException.h"
#include "firmware/FileAccess.h"
#include "firmware/MemoryAdvice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {
constexpr std::size_t kChunk = 1 << 16;
// The shortest line that can be a record ("S9030000FC" and its line break).
constexpr std::size_t kShortestLine = 11;
constexpr std::size_t kMaxRecordData = 255;
constexpr std::size_t kLongestUsefulLine = 4 + 2 * 255 + 16;

// Up to a chunk of the stream, 0 at its end. A read error marks the stream bad and
// throws std::ios_base::failure.
std::size_t ReadChunk(std::istream& in, std::vector<char>& chunk)
{
    try {
        const std::streamsize got = in.rdbuf()->sgetn(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    } catch (...) {
        in.setstate(std::ios::badbit);
        throw std::ios_base::failure("read error");
    }
}

// Cuts the chunks of a stream into lines and hands each to take, which returns
// kRecordOk to go on. A line ends at LF, at CR LF and at a CR alone; an LF straight
// after a CR (in this chunk or at the start of the next) belongs to that CR. A line
// split across two chunks is carried over.
class LineSplitter
{
public:
    template <class Take>
    int Split(const char* p, const char* end, Take& take)
    {
        // The next LF at or after p (end when there is none), looked up once for all
        // the CR-ended lines before it: a file of bare CRs has none at all.
        const char* nl = NextLf(p, end);
        while (p < end) {
            if (m_bAfterCr) {
                m_bAfterCr = false;
                if (*p == '\n' && ++p == end)
                    break;
            }
            if (nl < p)
                nl = NextLf(p, end);
            const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(nl - p)));
            const char* eol = cr ? cr : nl;
            if (eol == end) {
                Carry(p, end);
                break;
            }
            int r;
            if (m_carry.empty()) {
                r = take(std::string_view(p, static_cast<std::size_t>(eol - p)));
            } else {
                Carry(p, eol);
                r = take(std::string_view(m_carry));
                m_carry.clear();
            }
            if (r != kRecordOk)
                return r;
            m_bAfterCr = cr != nullptr;
            p = eol + 1;
        }
        return kRecordOk;
    }

    // A last line without a line break is read as any other.
    template <class Take>
    int Finish(Take& take)
    {
        return m_carry.empty() ? kRecordOk : take(std::string_view(m_carry));
    }

private:
    static const char* NextLf(const char* from, const char* end)
    {
        const void* at = std::memchr(from, '\n', static_cast<std::size_t>(end - from));
        return at ? static_cast<const char*>(at) : end;
    }

    // Only the first 4 + 2 * 255 characters of a line are ever read; the rest of an
    // endless line is skipped, not kept.
    void Carry(const char* from, const char* to)
    {
        const std::size_t room = kLongestUsefulLine - std::min(m_carry.size(), kLongestUsefulLine);
        m_carry.append(from, std::min(static_cast<std::size_t>(to - from), room));
    }

    std::string m_carry;
    bool m_bAfterCr = false;
};
}

void CSRecordList::RemoveAll()
{
    m_Records.clear();
    m_Blocks.clear();
    m_nBlockUsed = 0;
    m_bEndRecord = false;
}

void CSRecordList::BlockFree::operator()(BYTE* p) const
{
    ::operator delete(p, std::align_val_t(kBlockSize));
}

BYTE* CSRecordList::Reserve()
{
    if (m_Blocks.empty() || m_nBlockUsed + kMaxRecordData > kBlockSize) {
        // Aligned to its size, so the large-page advice covers the whole block.
        void* block = ::operator new(kBlockSize, std::align_val_t(kBlockSize));
        AdviseLargeBuffer(block, kBlockSize);
        m_Blocks.emplace_back(static_cast<BYTE*>(block));
        m_nBlockUsed = 0;
    }
    return m_Blocks.back().get() + m_nBlockUsed;
}

void CSRecordList::Commit(char type, std::uint32_t address, int length)
{
    const std::size_t pos = (m_Blocks.size() - 1) * kBlockSize + m_nBlockUsed;
    m_Records.push_back({address, static_cast<std::uint32_t>(pos), static_cast<BYTE>(length), type});
    m_nBlockUsed += static_cast<std::size_t>(length);
}

int CSRecordList::Load(std::istream& in)
{
    RemoveAll();
    if (!in.rdbuf())
        return kRecordNotLoading;

    // Reserve the entries from the stream's length when it can be told: untouched
    // capacity costs address space, not memory, and saves the copies of a growing array.
    const std::istream::pos_type start = in.tellg();
    if (start != std::istream::pos_type(-1)) {
        in.seekg(0, std::ios::end);
        const std::istream::pos_type end = in.tellg();
        in.seekg(start);
        if (end != std::istream::pos_type(-1) && end > start) {
            const auto length = static_cast<std::uint64_t>(end - start);
            // Never more than the list may hold: a huge file must not take gigabytes
            // before its first line is read.
            m_Records.reserve(static_cast<std::size_t>(std::min(length / kShortestLine + 1, kMaxFirmwareImageSize)));
        }
    }

    const int result = LoadLines(in);
    if (result != kRecordEndOfFile) {
        RemoveAll();
        m_Records.shrink_to_fit();
    }
    return result;
}

int CSRecordList::LoadLines(std::istream& in)
{
    std::vector<char> chunk(kChunk);
    LineSplitter lines;
    std::uint64_t nDataBytes = 0, nOtherBytes = 0;
    const auto take = [&](std::string_view line) {
        char type = 0;
        std::uint32_t address = 0;
        int nData = 0;
        BYTE* data = Reserve();
        const int r = CSRecord::ParseLine(line, type, address, data, nData);
        if (r == kRecordOk) {
            (IsDataRecord(type) ? nDataBytes : nOtherBytes) += static_cast<std::uint64_t>(nData);
            if (nDataBytes > kMaxFirmwareImageSize || nOtherBytes > kMaxFirmwareImageSize ||
                m_Records.size() >= kMaxFirmwareImageSize)
                return kRecordTooLarge;
            Commit(type, address, nData);
            m_bEndRecord = m_bEndRecord || IsEndRecord(type);
        }
        return r;
    };
    while (const std::size_t got = ReadChunk(in, chunk)) {
        if (const int r = lines.Split(chunk.data(), chunk.data() + got, take); r != kRecordOk)
            return r;
    }
    if (const int r = lines.Finish(take); r != kRecordOk)
        return r;
    return kRecordEndOfFile;
}

int CSRecordList::LoadFile(const std::string& path)
{
    std::ifstream in;
    OpenInputFile(path, in);
    try {
        return Load(in);
    } catch (const std::ios_base::failure&) {
        RemoveAll();
        throw CFileException(CFileException::hardIO, 0, path);
    }
}
