#pragma once
// A Download as scripts read it. The download record line and brisel-cli's --json
// answer carry the same fields with the same names and value spellings, written here
// and nowhere else: where and into which drive, on which line, which firmware (the
// file and the image it gave), how the transfer went, whether run mode was sent, and
// what the drive said after it.

#include "app/CDownloadCommand.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CJsonWriter;
struct OpenResult;

// The firmware file as it was opened, and the image it gave.
struct RecordedFirmwareFile
{
    std::string path{};
    std::optional<std::uint64_t> size{};  // unset when the file could not be queried
    std::string sha256{};                 // lower-case hex; empty when it could not be read
    // Of the loaded image; empty when none was described.
    std::string imageSha256{};
    std::uint16_t imageCrc16 = 0;  // CRC-16/MODBUS
    // An S-record file (a package's one too) holds an end record; unset for an image.
    std::optional<bool> hasEndRecord{};
    // A package: the size of each file of its transfer list, taken while they lie in
    // the workspace (unset: it could not be queried).
    std::vector<std::optional<std::uint64_t>> packageFileSizes{};
};

// The file's size and SHA-256 as they stand now, and the digests of the image it gave.
RecordedFirmwareFile DescribeFirmwareFile(const std::string& path, const OpenResult& opened);
// The file alone, as it stands now: the image digests stay as they were in known.
RecordedFirmwareFile DescribeFirmwareFile(const std::string& path, const RecordedFirmwareFile& known);

// One Download: the port as the user named it and what it stood for, the line, the
// firmware and the result.
struct DownloadReport
{
    std::string port;    // "COM2", "USB:00A1", "/dev/ttyUSB3": as the user named it
    std::string device;  // the device it stood for; empty for USB
    std::string label;   // the operator's name for the drive; empty: none
    EquipmentModel row = kNoEquipment;
    CommSettings comm;
    FirmwareRef firmware;
    const RecordedFirmwareFile& file;
    const DownloadResult& result;
};

// The report's members, into the object open in json.
void WriteDownloadReport(CJsonWriter& json, const DownloadReport& report);

// The spellings scripts read.
const char* FirmwareKindName(FirmwareKind kind);  // "srecord", "binary", "package"
const char* RunModeName(RunModeState state);      // "sent", "declined", "not reached"
const char* ConfirmationStateName(RunConfirmation state);

// "N blocks were sent again after a garbled answer; ..." when a Download re-sent any
// block after an answer it could not read; empty otherwise.
std::string ResentBlocksWarning(const DownloadResult& result);
