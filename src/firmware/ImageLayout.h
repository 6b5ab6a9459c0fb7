#pragma once
// How the data records of an S-record list are laid out into the firmware image:
// in list order, each after 0xFF fill up to its address; a record below the
// cursor follows directly at the end (no sorting, no merging).

#include "firmware/CSRecordList.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// Size of the image the list lays out from base, computed without building it.
std::uint64_t MeasureImage(const CSRecordList& list, std::uint32_t base);

// One data record placed at the cursor: fill(n) for the 0xFF bytes up to its
// address, then data(bytes) for its own.
template <class Fill, class Data>
inline void PlaceRecord(std::uint32_t& cursor, const CSRecordView& record, Fill&& fill, Data&& data)
{
    if (record.m_Address > cursor) {
        fill(record.m_Address - cursor);
        cursor = record.m_Address;
    }
    data(record.m_Data);
    cursor += static_cast<std::uint32_t>(record.m_Data.size());
}

// Appends one data record at the cursor: 0xFF fill up to its address, then its data.
inline void AppendToImage(std::vector<BYTE>& image, std::uint32_t& cursor, const CSRecordView& record)
{
    PlaceRecord(
        cursor, record, [&](std::uint32_t n) { image.insert(image.end(), n, 0xFF); },
        [&](std::span<const BYTE> bytes) { image.insert(image.end(), bytes.begin(), bytes.end()); });
}

// The bytes of the image the list lays out from base, in order and in pieces,
// without building it or changing the list: for a digest of an image that need not
// be held. No bound is applied (see MeasureImage).
void WalkImage(const CSRecordList& list, std::uint32_t base,
               const std::function<void(const BYTE* bytes, std::size_t size)>& sink);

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
