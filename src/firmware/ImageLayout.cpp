#include "firmware/ImageLayout.h"

#include "firmware/MemoryAdvice.h"

#include <algorithm>

std::uint64_t MeasureImage(const CSRecordList& list, std::uint32_t base)
{
    // The cursor is 32 bits wide, as it is when the image is built; the size is not.
    std::uint32_t cursor = base;
    std::uint64_t size = 0;
    for (int i = 0, n = list.GetSize(); i < n; ++i) {
        const CSRecordView r = list.GetAt(i);
        if (!IsDataRecord(r.m_Type))
            continue;
        if (r.m_Address > cursor) {
            size += r.m_Address - cursor;
            cursor = r.m_Address;
        }
        size += r.m_Data.size();
        cursor += static_cast<std::uint32_t>(r.m_Data.size());
    }
    return size;
}

bool LayOutImage(CSRecordList& list, std::uint32_t base, std::vector<BYTE>& image,
                 const std::function<bool(const CSRecordView& record)>& visit,
                 const std::function<void(int count)>& begin)
{
    image.clear();
    // Measured first, so a record at a very high address never takes the memory.
    const std::uint64_t size = MeasureImage(list, base);
    if (size > kMaxFirmwareImageSize) {
        list.RemoveAll();
        return false;
    }
    if (begin)
        begin(list.GetSize());
    image.reserve(static_cast<std::size_t>(size));
    AdviseLargeBuffer(image.data(), image.capacity());
    std::uint32_t cursor = base;
    bool bWhole = true;
    list.Drain([&](const CSRecordView& record) {
        if (visit && !visit(record)) {
            bWhole = false;
            return false;
        }
        if (IsDataRecord(record.m_Type))
            AppendToImage(image, cursor, record);
        return true;
    });
    return bWhole;
}

void WalkImage(const CSRecordList& list, std::uint32_t base,
               const std::function<void(const BYTE* bytes, std::size_t size)>& sink)
{
    static const std::vector<BYTE> kFill(1 << 16, 0xFF);
    // Records that follow each other in the file keep their data side by side in
    // the list's pool: such a run goes to the sink as one piece, not record by record.
    const BYTE* run = nullptr;
    std::size_t nRun = 0;
    const auto flush = [&] {
        if (nRun > 0)
            sink(run, nRun);
        nRun = 0;
    };
    std::uint32_t cursor = base;
    const auto fill = [&](std::uint32_t n) {
        flush();
        for (std::size_t left = n; left > 0;) {
            const std::size_t piece = std::min(left, kFill.size());
            sink(kFill.data(), piece);
            left -= piece;
        }
    };
    const auto data = [&](std::span<const BYTE> bytes) {
        if (bytes.empty())
            return;
        if (nRun > 0 && run + nRun == bytes.data()) {
            nRun += bytes.size();
            return;
        }
        flush();
        run = bytes.data();
        nRun = bytes.size();
    };
    for (int i = 0, n = list.GetSize(); i < n; ++i)
        if (const CSRecordView record = list.GetAt(i); IsDataRecord(record.m_Type))
            PlaceRecord(cursor, record, fill, data);
    flush();
}
