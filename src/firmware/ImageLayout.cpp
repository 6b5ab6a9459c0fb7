#include "firmware/ImageLayout.h"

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

bool LayOutImage(const CSRecordList& list, std::uint32_t base, std::vector<BYTE>& image)
{
    image.clear();
    const std::uint64_t size = MeasureImage(list, base);
    if (size > kMaxFirmwareImageSize)
        return false;
    image.reserve(static_cast<std::size_t>(size));
    std::uint32_t cursor = base;
    for (int i = 0, n = list.GetSize(); i < n; ++i) {
        const CSRecordView r = list.GetAt(i);
        if (IsDataRecord(r.m_Type))
            AppendToImage(image, cursor, r);
    }
    return true;
}
