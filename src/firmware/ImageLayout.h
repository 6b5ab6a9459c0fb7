#pragma once
// How the data records of an S-record list are laid out into the firmware image:
// in list order, each after 0xFF fill up to its address; a record below the
// cursor follows directly at the end (no sorting, no merging).

#include "firmware/CSRecordList.h"

#include <cstdint>
#include <functional>
#include <vector>

// Size of the image the list lays out from base, computed without building it.
std::uint64_t MeasureImage(const CSRecordList& list, std::uint32_t base);

// Appends one data record at the cursor: 0xFF fill up to its address, then its data.
inline void AppendToImage(std::vector<BYTE>& image, std::uint32_t& cursor, const CSRecordView& record)
{
    if (record.m_Address > cursor) {
        image.insert(image.end(), record.m_Address - cursor, 0xFF);
        cursor = record.m_Address;
    }
    image.insert(image.end(), record.m_Data.begin(), record.m_Data.end());
    cursor += static_cast<std::uint32_t>(record.m_Data.size());
}

// Lays the list out into image from base, using the list up: each record's memory
// is given back once it is in the image, so a large file is never held twice. The
// size is measured first; beyond kMaxFirmwareImageSize no memory is taken, the image
// stays empty and false is returned. begin, when given, learns the number of records
// once the image fits; visit sees every record in list order before its data goes
// in, and returns false to stop the layout there (false is returned, the image holds
// what came before). The list is empty afterwards in every case.
bool LayOutImage(CSRecordList& list, std::uint32_t base, std::vector<BYTE>& image,
                 const std::function<bool(const CSRecordView& record)>& visit = {},
                 const std::function<void(int count)>& begin = {});
