#pragma once
// What a firmware file holds, read without a drive: its kind, its header records,
// the address ranges its data records cover, the image it lays out, and which
// models the Open command would load it for. The shells print it; nothing here
// decides anything the Open command does not decide the same way, since the fits
// are the Open command's own verdicts.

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

// The Open command's verdict for one model.
struct ModelVerdict
{
    EquipmentModel row = kNoEquipment;
    bool bLoaded = false;
    std::string status;  // its status text, or the box text of a file error
    std::vector<TransferFileInfo> transfers;  // a loaded package's transfer list
    // A loaded package's image (its "$FILE125.BIN"): the sister-model rule may
    // choose another S-record file for each model.
    std::uint64_t imageSize = 0;
    std::uint16_t imageCrc16 = 0;
    std::string imageSha256;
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

    // Packages.
    std::vector<PackageMember> members;

    // The Open command for every model of the kind.
    std::vector<ModelVerdict> verdicts;
};

// Reads the file at path. normaliseRow chooses the header normalisation shown
// (kNoEquipment: the rule every model shares). The Open command runs without
// windows or boxes; a package is unpacked into this instance's workspace, which
// is gone again when this returns.
FirmwareInfo InspectFirmwareFile(const std::string& path, EquipmentModel normaliseRow = kNoEquipment);

// The models the Open command loaded the file for.
std::vector<EquipmentModel> FittingModels(const FirmwareInfo& info);
