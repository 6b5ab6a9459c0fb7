#pragma once
// What a firmware file holds, read without a drive: its kind, its header records,
// the address ranges its data records cover, the image it lays out, and what the
// Open and Download commands decide for each model. The file is read once, through
// the readers the Open command uses, and the verdicts come from the rules it and
// the Download command apply, so nothing here can describe a file otherwise than
// they load it. The shells print it.

#include "catalogue/Catalogue.h"
#include "firmware/ZipExtraction.h"
#include "platform/Win32Defs.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the first bytes of a file look like.
enum class FirmwareContent
{
    SRecord,  // an 'S' and a record type digit
    Zip,      // a ZIP archive's local header or (empty archive) end record
    Other,    // anything else: what a binary image looks like
};

struct HeaderRecordInfo
{
    std::vector<BYTE> raw;   // the data bytes as stored
    std::string normalised;  // as the model test reads them (NormaliseHeaderName)
};

// A run of data records that follow each other without a gap, in list order.
struct AddressRange
{
    std::uint32_t first = 0;
    std::uint64_t end = 0;  // one past the last byte
};

struct TransferFileInfo
{
    std::string name;  // below the workspace, '/'-separated
    std::uint64_t size = 0;
    std::uint32_t fileNumber = 0;  // what the drive is told (GetPackageFileNumber)
};

// The Open command's verdict for one model, and the Download command's on what
// Open loaded.
struct ModelVerdict
{
    EquipmentModel row = kNoEquipment;
    bool bLoaded = false;
    std::string status;  // Open's status text, or the box text of a file error
    std::string box;     // the box Open shows on the way; empty when it shows none
    // Download's check of the loaded firmware against the model, before any port
    // opens; once refused, its box and status text.
    bool bDownloadAccepts = false;
    std::string downloadBox;
    std::string downloadStatus;
    // What the drive must then answer for the download to go on, one condition
    // each; empty when its answers decide nothing.
    std::vector<std::string> driveConditions;
    std::vector<TransferFileInfo> transfers;  // a loaded package's transfer list
    // A loaded package's image (its "$FILE125.BIN"): the sister-model rule may
    // choose another S-record file for each model.
    std::uint64_t imageSize = 0;
    std::uint16_t imageCrc16 = 0;
    std::string imageSha256;

    // Open loads it and Download takes it for the model; the drive may still refuse.
    bool Fits() const { return bLoaded && bDownloadAccepts; }
};

struct FirmwareInfo
{
    std::string path;
    // False when the file could not be read as any firmware; problem says why.
    bool bRead = false;
    std::string problem;

    std::uint64_t fileSize = 0;
    std::string fileSha256;
    // The kind the extension names (none for another extension), what the content
    // looks like, and the kind the file was read as.
    std::string extension;  // as the name has it, from its last '.'; empty without one
    std::optional<FirmwareKind> extensionKind;
    FirmwareContent content = FirmwareContent::Other;
    FirmwareKind kind = FirmwareKind::SRecord;

    // S-record files, and a package's S-record file (named in sRecordMember) as the
    // Open command takes it for sRecordRow: the model asked for, else the first that
    // loads the package.
    EquipmentModel sRecordRow = kNoEquipment;
    std::string sRecordMember;
    std::size_t nRecords = 0;
    std::vector<HeaderRecordInfo> headers;
    std::vector<AddressRange> ranges;
    // Whether the records hold an end record (S7, S8 or S9); unset without records.
    std::optional<bool> hasEndRecord;
    // Why a package's S-record file could not be read; empty otherwise.
    std::string sRecordProblem;

    // The image as the Open command lays it out (a binary image: the file itself).
    std::uint32_t imageBase = 0;
    std::uint64_t imageSize = 0;
    std::uint16_t imageCrc16 = 0;  // CalcCrc16 over the image
    std::string imageSha256;

    // Binary images.
    BYTE magic[4] = {};
    bool bMagicKnown = false;
    std::uint16_t storedCrc = 0;    // the last two bytes, low byte first
    std::uint16_t computedCrc = 0;  // CRC-16 of everything before them
    bool bCrcValid = false;

    // Packages: the members, and why the package, read as a ZIP archive, could not
    // be unpacked (every Open then says "Fail on read firmware!").
    std::vector<PackageMember> members;
    std::string packageProblem;

    // The Open command for every model of the kind.
    std::vector<ModelVerdict> verdicts;
};

// Reads the file at path once. row, when a catalogue row, is the model asked for:
// the file is read as that model's kind, and its header normalisation is the one
// shown (kNoEquipment: the kind the file's content and extension say, and the rule
// every model shares). Nothing is shown: boxes and Status windows go to a quiet
// desktop of this thread's own. A package is unpacked into this instance's
// workspace once, which is gone again when this returns.
FirmwareInfo InspectFirmwareFile(const std::string& path, EquipmentModel row = kNoEquipment);

// The models the file fits: Open loads it and Download takes it for them.
std::vector<EquipmentModel> FittingModels(const FirmwareInfo& info);
// The verdict for row; nullptr when the row is not of the kind the file was read as.
const ModelVerdict* FindVerdict(const FirmwareInfo& info, EquipmentModel row);
// The text of a refused package's reason, as info says it.
std::string PackageRefusalText(PackageRefusal refusal);
