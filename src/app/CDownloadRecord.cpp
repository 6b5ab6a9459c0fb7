#include "app/CDownloadRecord.h"

#include "firmware/Sha256.h"
#include "firmware/StandardInputFile.h"
#include "link/PackageFileNumber.h"
#include "platform/AppendFile.h"
#include "platform/JsonWriter.h"
#include "platform/PathText.h"
#include "platform/RegularFile.h"
#include "platform/SystemInfo.h"
#include "platform/Text.h"
#include "serial/PortDevices.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#ifndef BRISEL_VERSION
#define BRISEL_VERSION "unknown"
#endif

namespace {
// The record's keyed form of the one JSON writer: every value comes with its key.
class CJsonLine
{
public:
    void BeginObject(const char* key = nullptr) { At(key).BeginObject(); }
    void EndObject() { m_json.EndObject(); }
    void BeginArray(const char* key = nullptr) { At(key).BeginArray(); }
    void EndArray() { m_json.EndArray(); }

    void String(const char* key, const std::string& value) { At(key).String(value); }
    void Number(const char* key, long long value) { At(key).Int(value); }
    void Seconds(const char* key, double value) { At(key).Double(value, 3); }
    void Bool(const char* key, bool value) { At(key).Bool(value); }
    void Null(const char* key) { At(key).Null(); }
    void OptionalString(const char* key, const std::optional<std::string>& value)
    {
        if (value)
            String(key, *value);
        else
            Null(key);
    }

    const std::string& Text() const { return m_json.Text(); }

private:
    CJsonWriter& At(const char* key) { return key ? m_json.Key(key) : m_json; }

    CJsonWriter m_json;
};

const char* KindName(FirmwareKind kind)
{
    switch (kind) {
    case FirmwareKind::Binary: return "binary";
    case FirmwareKind::Package: return "package";
    case FirmwareKind::SRecord: break;
    }
    return "s-record";
}

const char* ConfirmationName(RunConfirmation state)
{
    switch (state) {
    case RunConfirmation::Answered: return "answered";
    case RunConfirmation::NoAnswer: return "no answer";
    case RunConfirmation::Stopped: return "stopped";
    case RunConfirmation::NotAsked: break;
    }
    return "not asked";
}

std::string ParityName(int parity)
{
    static const char* const kNames[] = {"none", "odd", "even", "mark", "space"};
    return parity >= 0 && parity < 5 ? kNames[parity] : std::to_string(parity);
}

std::string StopBitsName(int stopBits)
{
    static const char* const kNames[] = {"1", "1.5", "2"};
    return stopBits >= 0 && stopBits < 3 ? kNames[stopBits] : std::to_string(stopBits);
}

std::optional<std::uint64_t> FileSize(const std::string& path)
{
    PathStatus info;
    if (StatUtf8(path, info) != 0)
        return std::nullopt;
    return info.nSize;
}
}

RecordedFirmwareFile DescribeFirmwareFile(const std::string& path)
{
    if (path.empty())
        return {};
    // A relative path means nothing once the record is read elsewhere.
    // The copy of standard input is gone after the run: "-", as the user gave it.
    if (const std::string shown = ShownFirmwarePath(path); shown != path)
        return {shown, FileSize(path), Sha256HexOfFile(path)};
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(PathFromUtf8(path), ec);
    return {ec ? path : Utf8FromPath(absolute), FileSize(path), Sha256HexOfFile(path)};
}

CDownloadRecord::CDownloadRecord(const DownloadSettings& settings, const FirmwareRef& firmware,
                                 RecordedFirmwareFile file, const DownloadResult& result)
    : m_strHost(LocalHostName()),
      m_strUser(LocalUserName()),
      m_time(std::chrono::system_clock::now()),
      m_settings(settings),
      m_firmware(firmware),
      m_file(std::move(file)),
      m_result(result)
{
}

namespace {
void WriteLink(CJsonLine& json, const CommSettings& comm)
{
    const bool usb = comm.port == kUsbPort;
    json.String("port", usb ? std::string("USB") : "COM" + std::to_string(comm.port));
    if (usb || comm.port < kFirstComPort || comm.port > kLastComPort)
        json.Null("device");
    else
        json.String("device", GetPortDevice(comm.port));
    if (usb) {
        json.Null("line");
        return;
    }
    json.BeginObject("line");
    json.Number("baud", comm.baudRate);
    json.String("parity", ParityName(comm.parity));
    json.Number("dataBits", comm.dataBits);
    json.String("stopBits", StopBitsName(comm.stopBits));
    json.EndObject();
}

void WriteOptionalNumber(CJsonLine& json, const char* key, const std::optional<unsigned>& value)
{
    if (value)
        json.Number(key, *value);
    else
        json.Null(key);
}

void WriteDrive(CJsonLine& json, const DriveAnswers& drive)
{
    json.BeginObject("drive");
    json.OptionalString("object1", drive.identification);
    WriteOptionalNumber(json, "object160", drive.revision);
    WriteOptionalNumber(json, "register24", drive.versionRegister);
    json.OptionalString("object2", drive.firmwareVersion);
    json.EndObject();
}

void WriteFirmware(CJsonLine& json, FirmwareKind kind, const RecordedFirmwareFile& file, const FirmwareRef& firmware)
{
    json.BeginObject("firmware");
    json.String("path", file.path);
    json.String("kind", KindName(kind));
    if (file.size)
        json.Number("size", static_cast<long long>(*file.size));
    else
        json.Null("size");
    json.String("sha256", file.sha256);
    json.String("name", firmware.name);
    json.Number("imageSize", static_cast<long long>(firmware.image.size()));
    if (kind == FirmwareKind::Package) {
        json.BeginArray("files");
        for (const std::string& path : firmware.packageFiles) {
            json.BeginObject();
            json.String("name", BaseName(path));
            json.Number("number", GetPackageFileNumber(path));
            if (const std::optional<std::uint64_t> size = FileSize(path))
                json.Number("size", static_cast<long long>(*size));
            else
                json.Null("size");
            json.EndObject();
        }
        json.EndArray();
    }
    json.EndObject();
}

void WriteOutcome(CJsonLine& json, FirmwareKind kind, const DownloadResult& result)
{
    const LinkTransferCounts& counts = result.counts;
    json.BeginObject("transfer");
    json.Bool("reached", result.bTransferReached);
    json.Number("pages", counts.nPages);
    json.Number("blocks", counts.nBlocks);
    json.Number("retries", counts.nRetries);
    if (kind == FirmwareKind::Package)
        json.Number("filesSent", result.nFilesSent);
    json.Bool("runMode", counts.bRunModeSent);
    json.EndObject();

    json.Seconds("seconds", result.seconds);
    json.String("outcome", DownloadOutcomeName(result.outcome));
    json.String("status", result.status);

    const DriveConfirmation& confirmation = result.confirmation;
    json.BeginObject("confirmation");
    json.String("state", ConfirmationName(confirmation.state));
    if (confirmation.state == RunConfirmation::Answered) {
        json.String("object1", confirmation.identification);
        json.OptionalString("object2", confirmation.version);
    }
    json.String("text", confirmation.Text());
    json.EndObject();
}
}

std::string CDownloadRecord::ToLine() const
{
    CJsonLine json;
    json.BeginObject();
    json.String("time", UtcTimeText(m_time));
    json.String("host", m_strHost);
    json.String("user", m_strUser);
    json.String("version", BRISEL_VERSION);
    WriteLink(json, m_settings.comm);
    json.String("model", GetEquipmentName(m_settings.row));
    WriteDrive(json, m_result.drive);
    const FirmwareKind kind = GetFirmwareKind(m_settings.row);
    WriteFirmware(json, kind, m_file, m_firmware);
    WriteOutcome(json, kind, m_result);
    json.EndObject();
    return json.Text() + "\n";
}

bool CDownloadRecord::AppendTo(const std::string& path, std::string& error) const
{
    return AppendWholeLine(path, ToLine(), error);
}

std::string RecordFailureText(const std::string& path, const std::string& error)
{
    return Format("The download record could not be written to \"%s\": %s", path.c_str(), error.c_str());
}

std::string CheckRecordTarget(const std::string& path, bool required)
{
    if (path.empty())
        return {};
    std::string reason;
    if (const std::string what = DescribeNonRegularFile(path); !what.empty())
        reason = NotRegularFileText(what);
    else if (required)
        reason = CheckAppendTarget(path);
    return reason.empty() ? reason : Format("The download record cannot be written to \"%s\": %s", path.c_str(),
                                            reason.c_str());
}
