/*
 * Turns one finished download into JSON members and describes the firmware file it came from.
 * Description has two stages: the DescribeFirmwareFile overload that takes an OpenResult digests
 * the loaded image and measures the package members, then passes that on to the other overload,
 * which fills in the path, size and SHA-256 of the file itself. WriteDownloadReport then writes
 * port, model, drive, firmware, transfer and confirmation in a fixed order into an object the
 * caller has opened. A value that is not known is written as null under its key, while the
 * package-only keys are left out for other kinds.
 */
#include "app/DownloadReport.h"

#include "app/COpenCommand.h"
#include "firmware/Sha256.h"
#include "firmware/StandardInputFile.h"
#include "link/PackageFileNumber.h"
#include "link/frame/ModbusFrame.h"
#include "platform/JsonWriter.h"
#include "platform/PathText.h"
#include "platform/Text.h"

#include <filesystem>

namespace {
// An unset result means the query failed, which keeps it apart from an empty file, whose size is
// 0.
std::optional<std::uint64_t> FileSize(const std::string& path)
{
    PathStatus info;
    if (StatUtf8(path, info) != 0)
        return std::nullopt;
    return info.nSize;
}

std::string ParityName(int parity)
{
    static const char* const kNames[] = {"none", "odd", "even", "mark", "space"};
    // A code outside the table, such as 7, is written as its digits, so the record keeps what was
    // set and the array is not read past its end.
    return parity >= 0 && parity < 5 ? kNames[parity] : std::to_string(parity);
}

std::string StopBitsName(int stopBits)
{
    // The code is an index and not a number of bits: 0 gives "1", 1 gives "1.5" and 2 gives "2".
    static const char* const kNames[] = {"1", "1.5", "2"};
    return stopBits >= 0 && stopBits < 3 ? kNames[stopBits] : std::to_string(stopBits);
}

void OptionalString(CJsonWriter& json, const char* key, const std::optional<std::string>& value)
{
    // The key is written before the value is looked at, so readers find the member whether or not
    // there is a value.
    json.Key(key);
    value ? json.String(*value) : json.Null();
}

void OptionalNumber(CJsonWriter& json, const char* key, const std::optional<long long>& value)
{
    json.Key(key);
    value ? json.Int(*value) : json.Null();
}

// These overloads widen both unsigned kinds to the signed type OptionalNumber takes, and carry an
// unset value through as unset.
std::optional<long long> AsNumber(const std::optional<unsigned>& value)
{
    return value ? std::optional<long long>(*value) : std::nullopt;
}

std::optional<long long> AsNumber(const std::optional<std::uint64_t>& value)
{
    return value ? std::optional<long long>(static_cast<long long>(*value)) : std::nullopt;
}

// The report marks a missing device or label by empty text; this turns it into null for the JSON.
std::optional<std::string> NonEmpty(const std::string& text)
{
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

void WritePort(CJsonWriter& json, const DownloadReport& report)
{
    json.Key("port").String(report.port);
    OptionalString(json, "device", NonEmpty(report.device));
    OptionalString(json, "label", NonEmpty(report.label));
    json.Key("line");
    // The test comes after the key "line", so the null becomes that key's value. USB has no serial
    // parameters to report.
    if (report.comm.port == kUsbPort) {
        json.Null();
        return;
    }
    json.BeginObject();
    json.Key("baud").Int(report.comm.baudRate);
    json.Key("parity").String(ParityName(report.comm.parity));
    json.Key("data_bits").Int(report.comm.dataBits);
    json.Key("stop_bits").String(StopBitsName(report.comm.stopBits));
    json.EndObject();
}

void WriteDrive(CJsonWriter& json, const DriveAnswers& drive)
{
    json.Key("drive").BeginObject();
    OptionalString(json, "object1", drive.identification);
    OptionalNumber(json, "object160", AsNumber(drive.revision));
    OptionalNumber(json, "register24", AsNumber(drive.versionRegister));
    OptionalString(json, "object2", drive.firmwareVersion);
    json.EndObject();
}

// The three lists run in parallel: index i in packageFiles, packageFileSizes and resentPerFile is
// the same file, so none may be sorted or filtered alone.
void WritePackageFiles(CJsonWriter& json, const FirmwareRef& firmware, const RecordedFirmwareFile& file,
                       const DownloadResult& result)
{
    json.Key("files").BeginArray();
    for (std::size_t i = 0; i < firmware.packageFiles.size(); ++i) {
        const std::string& path = firmware.packageFiles[i];
        json.BeginObject();
        json.Key("name").String(BaseName(path));
        json.Key("number").Int(GetPackageFileNumber(path));
        // A size taken at opening wins, even an unset one; the file is queried now only when the
        // list has no entry for it.
        OptionalNumber(json, "size",
                       AsNumber(i < file.packageFileSizes.size() ? file.packageFileSizes[i] : FileSize(path)));
        // Unset for a file the transfer did not come to.
        OptionalNumber(json, "resent_after_garbled_answer",
                       i < result.resentPerFile.size() ? std::optional<long long>(result.resentPerFile[i])
                                                       : std::nullopt);
        json.EndObject();
    }
    json.EndArray();
}

void WriteFirmware(CJsonWriter& json, const DownloadReport& report)
{
    const RecordedFirmwareFile& file = report.file;
    // The kind follows from the model and not from the file's extension, and it decides whether
    // the list of package files is written.
    const FirmwareKind kind = GetFirmwareKind(report.row);
    json.Key("firmware").BeginObject();
    json.Key("path").String(file.path);
    json.Key("kind").String(FirmwareKindName(kind));
    OptionalNumber(json, "size", AsNumber(file.size));
    json.Key("sha256").String(file.sha256);
    json.Key("name").String(report.firmware.name);
    json.Key("image_size").Int(static_cast<long long>(report.firmware.image.size()));
    json.Key("image_sha256").String(file.imageSha256);
    // Padded to four digits, so a CRC of 0x1A reads "0x001A".
    json.Key("image_crc16").String(Format("0x%04X", file.imageCrc16));
    json.Key("end_record");
    file.hasEndRecord ? json.Bool(*file.hasEndRecord) : json.Null();
    if (kind == FirmwareKind::Package)
        WritePackageFiles(json, report.firmware, file, report.result);
    json.EndObject();
}

void WriteTransfer(CJsonWriter& json, FirmwareKind kind, const DownloadResult& result)
{
    const LinkTransferCounts& counts = result.counts;
    json.Key("transfer").BeginObject();
    json.Key("reached").Bool(result.bTransferReached);
    json.Key("pages").Int(counts.nPages);
    json.Key("blocks").Int(counts.nBlocks);
    json.Key("retries").Int(counts.nRetries);
    json.Key("resent_after_garbled_answer").Int(counts.nResentAfterGarbledAnswer);
    // A count of files means something only for a package, so other kinds do not have this key.
    if (kind == FirmwareKind::Package)
        json.Key("files_sent").Int(result.nFilesSent);
    json.EndObject();
}

void WriteConfirmation(CJsonWriter& json, const DriveConfirmation& confirmation)
{
    // The identification and version are passed on only in the answered state; in the others they
    // are null, whatever the fields hold.
    const bool answered = confirmation.state == RunConfirmation::Answered;
    json.Key("confirmation").BeginObject();
    json.Key("state").String(ConfirmationStateName(confirmation.state));
    OptionalString(json, "object1", answered ? std::optional<std::string>(confirmation.identification) : std::nullopt);
    OptionalString(json, "object2", answered ? confirmation.version : std::nullopt);
    json.Key("text").String(confirmation.Text());
    json.EndObject();
}
}

RecordedFirmwareFile DescribeFirmwareFile(const std::string& path, const RecordedFirmwareFile& known)
{
    // Starts from known to keep the image digests, then drops its size and file hash, so that no
    // old value survives the return for an empty path.
    RecordedFirmwareFile file = known;
    file.path = path;
    file.size.reset();
    file.sha256.clear();
    if (path.empty())
        return file;
    file.size = FileSize(path);
    file.sha256 = Sha256HexOfFile(path);
    // The copy of standard input is gone after the run: "-", as the user gave it.
    if (const std::string shown = ShownFirmwarePath(path); shown != path) {
        file.path = shown;
        return file;
    }
    // A relative path means nothing once the record is read elsewhere.
    std::error_code ec;
    // The overload with an error code does not throw for a path that cannot be made absolute; the
    // path is then recorded as it was given.
    const std::filesystem::path absolute = std::filesystem::absolute(PathFromUtf8(path), ec);
    file.path = ec ? path : Utf8FromPath(absolute);
    return file;
}

RecordedFirmwareFile DescribeFirmwareFile(const std::string& path, const OpenResult& opened)
{
    RecordedFirmwareFile image;
    image.imageSha256 = Sha256Hex(opened.image.data(), opened.image.size());
    image.imageCrc16 = CalcCrc16(opened.image.data(), static_cast<int>(opened.image.size()));
    image.hasEndRecord = opened.hasEndRecord;
    // Pushed in the order of packageFiles, with an unset entry for a failed query, so that the
    // indexes still match when the report is written.
    for (const std::string& member : opened.packageFiles)
        image.packageFileSizes.push_back(FileSize(member));
    return DescribeFirmwareFile(path, image);
}

// Writes members only: the caller opens the object before this call and closes it after.
void WriteDownloadReport(CJsonWriter& json, const DownloadReport& report)
{
    const DownloadResult& result = report.result;
    WritePort(json, report);
    json.Key("model").String(GetEquipmentName(report.row));
    WriteDrive(json, result.drive);
    WriteFirmware(json, report);
    WriteTransfer(json, GetFirmwareKind(report.row), result);
    json.Key("run_mode").String(RunModeName(result.runMode));
    json.Key("seconds").Double(result.seconds, 3);
    json.Key("outcome").String(DownloadOutcomeName(result.outcome));
    json.Key("success").Bool(result.IsSuccess());
    json.Key("status").String(result.status);
    WriteConfirmation(json, result.confirmation);
}

const char* FirmwareKindName(FirmwareKind kind)
{
    switch (kind) {
    case FirmwareKind::Binary: return "binary";
    case FirmwareKind::Package: return "package";
    // Leaves the switch for the last return, which also serves a value outside the enum, so the
    // result is not null.
    case FirmwareKind::SRecord: break;
    }
    return "srecord";
}

const char* RunModeName(RunModeState state)
{
    switch (state) {
    case RunModeState::Sent: return "sent";
    case RunModeState::Declined: return "declined";
    case RunModeState::NotReached: break;
    }
    return "not reached";
}

const char* ConfirmationStateName(RunConfirmation state)
{
    switch (state) {
    case RunConfirmation::Answered: return "answered";
    case RunConfirmation::NoAnswer: return "no answer";
    case RunConfirmation::Stopped: return "stopped";
    case RunConfirmation::NotAsked: break;
    }
    return "not asked";
}

std::string ResentBlocksWarning(const DownloadResult& result)
{
    const int resent = result.counts.nResentAfterGarbledAnswer;
    // A count of 0 gives empty text, which callers can take as no warning; 3 gives "3 blocks were
    // sent again ...".
    if (resent <= 0)
        return {};
    return Format("%d blocks were sent again after a garbled answer; the drive may hold a block twice", resent);
}
