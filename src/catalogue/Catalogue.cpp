#include "catalogue/Catalogue.h"

#include "platform/Text.h"

#include <algorithm>

namespace {
using K = FirmwareKind;
using T = TransferKind;
using R = RevisionRule;
using S = SisterHeaderMatch;

// One row a model, in the order of the Equipment numbers. Every field is named:
// among 19 values, eight of them flags, one out of place would compile unnoticed.
constexpr EquipmentRow kRows[kEquipmentCount] = {
    {.pszName = "RVK40", .kind = K::SRecord, .nImageBase = 0, .transfer = T::ImageDownload,
     .pszDriveIdText = "RV40D", .bHeaderAcceptsAny = false, .bHeaderDropsUnderscore = true,
     .sisterHeader = S::Contains, .nSisterHeaderRow = 4, .nPackageSisterRow = -1, .bCheckDrive = true,
     .nIdReadCode = 4, .bGoOnWithoutIdentity = false, .revision = R::FourWithDriveId, .bVersionSelectsMagic = false,
     .nPageTarget = 1, .bSinglePage = false, .bIgnoreFirstPrepareRefusal = false, .bReattachOnStatus32 = true},
    {.pszName = "MXT40", .kind = K::SRecord, .nImageBase = 0, .transfer = T::ImageDownload,
     .pszDriveIdText = nullptr, .bHeaderAcceptsAny = false, .bHeaderDropsUnderscore = false,
     .sisterHeader = S::None, .nSisterHeaderRow = -1, .nPackageSisterRow = -1, .bCheckDrive = false,
     .nIdReadCode = 4, .bGoOnWithoutIdentity = false, .revision = R::None, .bVersionSelectsMagic = false,
     .nPageTarget = 6, .bSinglePage = false, .bIgnoreFirstPrepareRefusal = true, .bReattachOnStatus32 = false},
    {.pszName = "DLE07", .kind = K::Binary, .nImageBase = 0, .transfer = T::ImageDownload,
     .pszDriveIdText = nullptr, .bHeaderAcceptsAny = false, .bHeaderDropsUnderscore = false,
     .sisterHeader = S::None, .nSisterHeaderRow = -1, .nPackageSisterRow = -1, .bCheckDrive = true,
     .nIdReadCode = 1, .bGoOnWithoutIdentity = true, .revision = R::FourWithDriveId, .bVersionSelectsMagic = true,
     .nPageTarget = 1, .bSinglePage = true, .bIgnoreFirstPrepareRefusal = false, .bReattachOnStatus32 = true},
    {.pszName = "TLM4100", .kind = K::SRecord, .nImageBase = 0, .transfer = T::ImageDownload,
     .pszDriveIdText = "TLMD4100", .bHeaderAcceptsAny = false, .bHeaderDropsUnderscore = false,
     .sisterHeader = S::None, .nSisterHeaderRow = -1, .nPackageSisterRow = -1, .bCheckDrive = true,
     .nIdReadCode = 1, .bGoOnWithoutIdentity = false, .revision = R::BelowFour, .bVersionSelectsMagic = false,
     .nPageTarget = 1, .bSinglePage = false, .bIgnoreFirstPrepareRefusal = false, .bReattachOnStatus32 = true},
    {.pszName = "RVK40XT", .kind = K::SRecord, .nImageBase = 0, .transfer = T::ImageDownload,
     .pszDriveIdText = "RV40DXT", .bHeaderAcceptsAny = false, .bHeaderDropsUnderscore = true,
     .sisterHeader = S::Equals, .nSisterHeaderRow = 0, .nPackageSisterRow = -1, .bCheckDrive = true,
     .nIdReadCode = 4, .bGoOnWithoutIdentity = false, .revision = R::FourWithDriveId, .bVersionSelectsMagic = false,
     .nPageTarget = 1, .bSinglePage = false, .bIgnoreFirstPrepareRefusal = false, .bReattachOnStatus32 = true},
    {.pszName = "HRB600", .kind = K::SRecord, .nImageBase = 0, .transfer = T::ImageDownload,
     .pszDriveIdText = "HRBD600", .bHeaderAcceptsAny = false, .bHeaderDropsUnderscore = false,
     .sisterHeader = S::None, .nSisterHeaderRow = -1, .nPackageSisterRow = -1, .bCheckDrive = true,
     .nIdReadCode = 1, .bGoOnWithoutIdentity = false, .revision = R::BelowFour, .bVersionSelectsMagic = false,
     .nPageTarget = 1, .bSinglePage = false, .bIgnoreFirstPrepareRefusal = false, .bReattachOnStatus32 = true},
    {.pszName = "RVK200", .kind = K::Package, .nImageBase = 0x1000, .transfer = T::PackageTransfer,
     .pszDriveIdText = nullptr, .bHeaderAcceptsAny = false, .bHeaderDropsUnderscore = false,
     .sisterHeader = S::None, .nSisterHeaderRow = -1, .nPackageSisterRow = 7, .bCheckDrive = true,
     .nIdReadCode = 1, .bGoOnWithoutIdentity = false, .revision = R::ImageWord, .bVersionSelectsMagic = false,
     .nPageTarget = 1, .bSinglePage = false, .bIgnoreFirstPrepareRefusal = true, .bReattachOnStatus32 = false},
    {.pszName = "RVK201", .kind = K::Package, .nImageBase = 0x1000, .transfer = T::PackageTransfer,
     .pszDriveIdText = nullptr, .bHeaderAcceptsAny = false, .bHeaderDropsUnderscore = false,
     .sisterHeader = S::None, .nSisterHeaderRow = -1, .nPackageSisterRow = 6, .bCheckDrive = true,
     .nIdReadCode = 1, .bGoOnWithoutIdentity = false, .revision = R::ImageWord, .bVersionSelectsMagic = false,
     .nPageTarget = 1, .bSinglePage = false, .bIgnoreFirstPrepareRefusal = true, .bReattachOnStatus32 = false},
    {.pszName = "PGN300", .kind = K::SRecord, .nImageBase = 0, .transfer = T::ImageDownload,
     .pszDriveIdText = "PGND300", .bHeaderAcceptsAny = false, .bHeaderDropsUnderscore = false,
     .sisterHeader = S::None, .nSisterHeaderRow = -1, .nPackageSisterRow = -1, .bCheckDrive = true,
     .nIdReadCode = 1, .bGoOnWithoutIdentity = false, .revision = R::BelowFour, .bVersionSelectsMagic = false,
     .nPageTarget = 1, .bSinglePage = false, .bIgnoreFirstPrepareRefusal = false, .bReattachOnStatus32 = true},
    {.pszName = "ZEN300", .kind = K::SRecord, .nImageBase = 0, .transfer = T::ImageDownload,
     .pszDriveIdText = "ZEN300", .bHeaderAcceptsAny = true, .bHeaderDropsUnderscore = false,
     .sisterHeader = S::None, .nSisterHeaderRow = -1, .nPackageSisterRow = -1, .bCheckDrive = true,
     .nIdReadCode = 1, .bGoOnWithoutIdentity = false, .revision = R::FourWithDriveId, .bVersionSelectsMagic = false,
     .nPageTarget = 1, .bSinglePage = false, .bIgnoreFirstPrepareRefusal = false, .bReattachOnStatus32 = true},
    {.pszName = "NQB800", .kind = K::Package, .nImageBase = 0x1000, .transfer = T::PackageTransfer,
     .pszDriveIdText = nullptr, .bHeaderAcceptsAny = false, .bHeaderDropsUnderscore = false,
     .sisterHeader = S::None, .nSisterHeaderRow = -1, .nPackageSisterRow = 6, .bCheckDrive = true,
     .nIdReadCode = 1, .bGoOnWithoutIdentity = false, .revision = R::ImageWord, .bVersionSelectsMagic = false,
     .nPageTarget = 1, .bSinglePage = false, .bIgnoreFirstPrepareRefusal = true, .bReattachOnStatus32 = false},
};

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
