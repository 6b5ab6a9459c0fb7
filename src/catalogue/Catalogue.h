#pragma once
// The eleven equipment models as one table. Every decision that depends on the
// model reads a property of its row here; nobody tests row numbers by hand.

#include <cstdint>
#include <string>

// Catalogue row 0 … 10, or kNoEquipment.
using EquipmentModel = std::int32_t;

constexpr EquipmentModel kNoEquipment = -1;
constexpr EquipmentModel kEquipmentCount = 11;

// Rows by name, for tests and for the few places that mean one model.
namespace Equipment {
constexpr EquipmentModel RVK40 = 0;
constexpr EquipmentModel MXT40 = 1;
constexpr EquipmentModel DLE07 = 2;
constexpr EquipmentModel TLM4100 = 3;
constexpr EquipmentModel RVK40XT = 4;
constexpr EquipmentModel HRB600 = 5;
constexpr EquipmentModel RVK200 = 6;
constexpr EquipmentModel RVK201 = 7;
constexpr EquipmentModel PGN300 = 8;
constexpr EquipmentModel ZEN300 = 9;
constexpr EquipmentModel NQB800 = 10;
}

enum class FirmwareKind { SRecord, Binary, Package };
enum class TransferKind { ImageDownload, PackageTransfer };

// How the drive's hardware revision (object 160) is judged by the Download command.
enum class RevisionRule
{
    None,            // not judged: the drive is not checked (bCheckDrive false)
    ImageWord,       // equals the image's big-endian word at offset 2044; unanswered: no drive-id firmware
    BelowFour,       // below 4, or 4 with a drive-id firmware; unanswered: passes
    FourWithDriveId, // 4 with a drive-id firmware; unanswered: no drive-id firmware
};

// How a header name that names the sister model is recognised as a revision mismatch.
enum class SisterHeaderMatch { None, Contains, Equals };

struct EquipmentRow
{
    const char* pszName;
    FirmwareKind kind;
    std::uint32_t nImageBase;     // where an image built from S-records starts
    TransferKind transfer;
    const char* pszDriveIdText;   // the identification text firmware may carry instead of the name, or nullptr
    // Header test of an S-record file.
    bool bHeaderAcceptsAny;       // every header name is accepted
    bool bHeaderDropsUnderscore;  // a '_' in the sixth position is removed
    SisterHeaderMatch sisterHeader;
    EquipmentModel nSisterHeaderRow;  // whose name means "hardware revision not compatible"
    // Package members naming this model are dropped (-1: none).
    EquipmentModel nPackageSisterRow;
    // Drive identification of the Download command.
    bool bCheckDrive;             // false: the identification is asked, its outcome ignored
    std::uint8_t nIdReadCode;     // read code of object 1: 4 (individual) or 1
    bool bGoOnWithoutIdentity;    // a failed identification still goes on to the version stage
    RevisionRule revision;
    bool bVersionSelectsMagic;    // the drive's firmware version selects "DLE7" or "DL72"
    // Image download.
    std::uint8_t nPageTarget;     // target byte of the page prepare
    bool bSinglePage;             // the whole image is one page; no "Start Drive Operation?"
    bool bIgnoreFirstPrepareRefusal;
    bool bReattachOnStatus32;     // a first page prepare refused with status 32 waits for USB re-attach
};

// The row's properties; row must be 0 … 10.
const EquipmentRow& GetEquipmentRow(EquipmentModel row);
bool IsEquipmentRow(EquipmentModel row);

// The catalogue name of a row, "Undefined" outside 0 … 10.
std::string GetEquipmentName(EquipmentModel row);

// First row whose name equals text: exactly (list positions to rows) or
// ignoring letter case (the user's choice in the Equipment list); -1 if none.
EquipmentModel FindEquipmentRow(const std::string& text);
EquipmentModel FindEquipmentRowNoCase(const std::string& text);

// File kind a selection takes; -1 (no selection) takes S-records.
FirmwareKind GetFirmwareKind(EquipmentModel row);
// Image base address of S-record firmware for the row (0 for -1).
std::uint32_t GetImageBase(EquipmentModel row);

// The Open dialog of a file kind, in the framework's filter notation ("…|…||").
const char* GetFileFilter(FirmwareKind kind);
const char* GetDefaultExtension(FirmwareKind kind);

// The six drive identification texts, each belonging to one row.
struct DriveIdText
{
    const char* pszText;
    EquipmentModel row;
};
constexpr int kDriveIdTextCount = 6;
const DriveIdText* GetDriveIdTexts();  // kDriveIdTextCount entries, in the program's order
// Row of a whole, case-sensitive identification text; -1 when name is none of the six.
EquipmentModel FindDriveIdTextRow(const std::string& name);
