/*
 * One constant table describes each equipment model, and the functions here answer questions from
 * it by row number or by name. A row number is the position in kRows, so inserting or moving a row
 * changes what a number means everywhere. The row queries accept numbers outside the table and
 * give a fallback, so a caller that must tell a real model from none asks IsEquipmentRow first.
 * Searches that find nothing return kNoEquipment.
 */
#include "catalogue/Catalogue.h"

#include "platform/Text.h"

#include <algorithm>

namespace {
using K = FirmwareKind;
using T = TransferKind;
using R = RevisionRule;
using S = SisterHeaderMatch;

// clang-format off
constexpr EquipmentRow kRows[kEquipmentCount] = {
    // name       kind       base    transfer            drive id    any    '_'    sister header      pkg sister  check rc on-fail revision             magic  tgt single ignore reattach
    {"RVK40",   K::SRecord, 0,      T::ImageDownload,   "RV40D",    false, true,  S::Contains, 4,  -1,         true,  4, false, R::FourWithDriveId, false, 1, false, false, true},
    {"MXT40",   K::SRecord, 0,      T::ImageDownload,   nullptr,    false, false, S::None,    -1,  -1,         false, 4, false, R::None,            false, 6, false, true,  false},
    {"DLE07",   K::Binary,  0,      T::ImageDownload,   nullptr,    false, false, S::None,    -1,  -1,         true,  1, true,  R::FourWithDriveId, true,  1, true,  false, true},
    {"TLM4100", K::SRecord, 0,      T::ImageDownload,   "TLMD4100", false, false, S::None,    -1,  -1,         true,  1, false, R::BelowFour,       false, 1, false, false, true},
    {"RVK40XT", K::SRecord, 0,      T::ImageDownload,   "RV40DXT",  false, true,  S::Equals,   0,  -1,         true,  4, false, R::FourWithDriveId, false, 1, false, false, true},
    {"HRB600",  K::SRecord, 0,      T::ImageDownload,   "HRBD600",  false, false, S::None,    -1,  -1,         true,  1, false, R::BelowFour,       false, 1, false, false, true},
    {"RVK200",  K::Package, 0x1000, T::PackageTransfer, nullptr,    false, false, S::None,    -1,   7,         true,  1, false, R::ImageWord,       false, 1, false, true,  false},
    {"RVK201",  K::Package, 0x1000, T::PackageTransfer, nullptr,    false, false, S::None,    -1,   6,         true,  1, false, R::ImageWord,       false, 1, false, true,  false},
    {"PGN300",  K::SRecord, 0,      T::ImageDownload,   "PGND300",  false, false, S::None,    -1,  -1,         true,  1, false, R::BelowFour,       false, 1, false, false, true},
    {"ZEN300",  K::SRecord, 0,      T::ImageDownload,   "ZEN300",   true,  false, S::None,    -1,  -1,         true,  1, false, R::FourWithDriveId, false, 1, false, false, true},
    {"NQB800",  K::Package, 0x1000, T::PackageTransfer, nullptr,    false, false, S::None,    -1,   6,         true,  1, false, R::ImageWord,       false, 1, false, true,  false},
};
// clang-format on

// The order of the program's table of identification texts.
constexpr DriveIdText kDriveIdTexts[kDriveIdTextCount] = {
    {"RV40D", Equipment::RVK40},    {"RV40DXT", Equipment::RVK40XT}, {"TLMD4100", Equipment::TLM4100},
    {"HRBD600", Equipment::HRB600}, {"PGND300", Equipment::PGN300},  {"ZEN300", Equipment::ZEN300},
};
}

bool IsEquipmentRow(EquipmentModel row)
{
    return row >= 0 && row < kEquipmentCount;
}

const EquipmentRow& GetEquipmentRow(EquipmentModel row)
{
    // Clamping keeps the reference valid for any number: -1 gives the first row, RVK40, and a
    // number past the end gives the last.
    return kRows[std::clamp(row, 0, kEquipmentCount - 1)];
}

std::string GetEquipmentName(EquipmentModel row)
{
    return IsEquipmentRow(row) ? kRows[row].pszName : "Undefined";
}

EquipmentModel FindEquipmentRow(const std::string& text)
{
    // The whole name must match, case included, so "RVK40" does not find RVK40XT and "rvk40" finds
    // nothing.
    for (EquipmentModel row = 0; row < kEquipmentCount; ++row)
        if (text == kRows[row].pszName)
            return row;
    return kNoEquipment;
}

// The same search with case ignored: "rvk40" gives row 0.
EquipmentModel FindEquipmentRowNoCase(const std::string& text)
{
    for (EquipmentModel row = 0; row < kEquipmentCount; ++row)
        if (EqualNoCase(text, kRows[row].pszName))
            return row;
    return kNoEquipment;
}

FirmwareKind GetFirmwareKind(EquipmentModel row)
{
    // The fallback looks like a real kind, so a caller comparing kinds has to check the row first,
    // as InspectFirmwareFile does with normaliseRow.
    return IsEquipmentRow(row) ? kRows[row].kind : FirmwareKind::SRecord;
}

std::uint32_t GetImageBase(EquipmentModel row)
{
    // In the table only the package models have a base other than 0, namely 0x1000.
    return IsEquipmentRow(row) ? kRows[row].nImageBase : 0;
}

const char* GetFileFilter(FirmwareKind kind)
{
    // The S-record case leaves the switch for the shared return, so a value outside the
    // enumeration also gets a usable filter and the result is never null.
    switch (kind) {
    case FirmwareKind::Binary: return "Firmware (*.bin)|*.bin||";
    case FirmwareKind::Package: return "Firmware (*.fw)|*.fw||";
    case FirmwareKind::SRecord: break;
    }
    return "Firmware (*.mot)|*.mot||";
}

const char* GetDefaultExtension(FirmwareKind kind)
{
    switch (kind) {
    case FirmwareKind::Binary: return "bin";
    case FirmwareKind::Package: return "fw";
    case FirmwareKind::SRecord: break;
    }
    return "mot";
}

const DriveIdText* GetDriveIdTexts()
{
    // The array has no end marker; a caller must stop after kDriveIdTextCount entries.
    return kDriveIdTexts;
}

// Compares whole texts, so "RV40DXT" is not taken for "RV40D" despite the shared start. Models
// whose drive id is null in kRows have no entry and cannot be found this way.
EquipmentModel FindDriveIdTextRow(const std::string& name)
{
    for (const DriveIdText& t : kDriveIdTexts)
        if (name == t.pszText)
            return t.row;
    return kNoEquipment;
}
