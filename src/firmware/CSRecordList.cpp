#include "firmware/CSRecordList.h"

#include "firmware/CFileException.h"
#include "firmware/FileAccess.h"

#include <cstring>
#include <fstream>
#include <istream>
#include <limits>

namespace {
constexpr std::size_t kChunk = 1 << 16;
// The shortest line that can be a record ("S9030000FC" and its line break).
constexpr std::size_t kShortestLine = 11;
}

void CSRecordList::RemoveAll()
{
    m_Records.clear();
    m_Pool.clear();
}

CSRecordView CSRecordList::GetAt(int index) const
{
    const Entry& e = m_Records[static_cast<std::size_t>(index)];
    return {e.chType, e.nAddress, std::span<const BYTE>(m_Pool.data() + e.nOffset, e.nLength)};
}

std::size_t CSRecordList::GetMemoryUsed() const
{
    return m_Records.capacity() * sizeof(Entry) + m_Pool.capacity();
}

void CSRecordList::Append(char type, std::uint32_t address, const BYTE* data, int length)
{
    const std::size_t offset = m_Pool.size();
    m_Pool.insert(m_Pool.end(), data, data + length);
    m_Records.push_back({address, static_cast<std::uint32_t>(offset), static_cast<BYTE>(length), type});
}

int CSRecordList::Load(std::istream& in)
{
    RemoveAll();
    if (!in.rdbuf())
        return kRecordNotLoading;

    // Reserve from the stream's length when it can be told: untouched capacity
    // costs address space, not memory, and saves the copies of a growing array.
    const std::istream::pos_type start = in.tellg();
    if (start != std::istream::pos_type(-1)) {
        in.seekg(0, std::ios::end);
        const std::istream::pos_type end = in.tellg();
        in.seekg(start);
        if (end != std::istream::pos_type(-1) && end > start) {
            const auto length = static_cast<std::uint64_t>(end - start);
            if (length / 2 < std::numeric_limits<std::uint32_t>::max()) {
                m_Pool.reserve(static_cast<std::size_t>(length / 2));
                m_Records.reserve(static_cast<std::size_t>(length / kShortestLine + 1));
            }
        }
    }

    const int result = LoadLines(in);
    if (result != kRecordEndOfFile) {
        RemoveAll();
        m_Records.shrink_to_fit();
        m_Pool.shrink_to_fit();
    }
    return result;
}

int CSRecordList::LoadLines(std::istream& in)
{
    std::streambuf& buf = *in.rdbuf();
    std::vector<char> chunk(kChunk);
    std::string carry;  // a line split across two chunks
    BYTE data[255];
    char type = 0;
    std::uint32_t address = 0;
    int nData = 0;

    const auto parse = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const int r = CSRecord::ParseLine(line, type, address, data, nData);
        if (r == kRecordOk) {
            if (m_Pool.size() + static_cast<std::size_t>(nData) > std::numeric_limits<std::uint32_t>::max())
                return kRecordTooLarge;
            Append(type, address, data, nData);
        }
        return r;
    };

    for (;;) {
        std::streamsize got;
        try {
            got = buf.sgetn(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        } catch (...) {
            in.setstate(std::ios::badbit);
            throw std::ios_base::failure("read error");
        }
        if (got <= 0)
            break;
        const char* p = chunk.data();
        const char* end = p + got;
        while (p < end) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (!nl) {
                carry.append(p, end);
                break;
            }
            int r;
            if (carry.empty()) {
                r = parse(std::string_view(p, static_cast<std::size_t>(nl - p)));
            } else {
                carry.append(p, nl);
                r = parse(carry);
                carry.clear();
            }
            if (r != kRecordOk)
                return r;
            p = nl + 1;
        }
    }
    // A last line without a line break is read as any other.
    if (!carry.empty()) {
        const int r = parse(carry);
        if (r != kRecordOk)
            return r;
    }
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
