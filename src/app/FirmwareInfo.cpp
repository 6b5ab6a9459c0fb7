#include "app/FirmwareInfo.h"

#include "app/COpenCommand.h"
#include "firmware/BinaryImage.h"
#include "firmware/CFileException.h"
#include "firmware/CSRecordList.h"
#include "firmware/FirmwareIdentification.h"
#include "firmware/ImageLayout.h"
#include "firmware/PackageWorkspace.h"
#include "firmware/Sha256.h"
#include "link/PackageFileNumber.h"
#include "link/frame/ModbusFrame.h"
#include "platform/CQuietDesktop.h"
#include "platform/IDesktop.h"
#include "platform/Text.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {
std::optional<FirmwareKind> KindOfExtension(const std::string& path)
{
    const std::string name = ToUpper(BaseName(path));
    const std::size_t dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    if (ext == ".MOT")
        return FirmwareKind::SRecord;
    if (ext == ".BIN")
        return FirmwareKind::Binary;
    if (ext == ".FW")
        return FirmwareKind::Package;
    return std::nullopt;
}

FirmwareContent ContentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char head[4] = {};
    in.read(head, sizeof head);
    const std::streamsize n = in.gcount();
    if (n >= 4 && head[0] == 'P' && head[1] == 'K' &&
        ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6)))
        return FirmwareContent::Zip;
    if (n >= 2 && head[0] == 'S' && head[1] >= '0' && head[1] <= '9')
        return FirmwareContent::SRecord;
    return FirmwareContent::Other;
}

// The content decides where it is unmistakable; a ".bin" is a binary image even
// when its first bytes happen to read "S1".
FirmwareKind KindToRead(std::optional<FirmwareKind> extension, FirmwareContent content)
{
    if (content == FirmwareContent::Zip)
        return FirmwareKind::Package;
    if (extension == FirmwareKind::Binary)
        return FirmwareKind::Binary;
    if (content == FirmwareContent::SRecord || extension == FirmwareKind::SRecord)
        return FirmwareKind::SRecord;
    return extension.value_or(FirmwareKind::Binary);
}

std::string RecordProblem(int result)
{
    switch (result) {
    case kRecordNoS: return "a line does not start with 'S'";
    case kRecordTooShort: return "a line is too short for its record";
    case kRecordBadType: return "a line has a record type that is not read";
    case kRecordBadChecksum: return "a line has a wrong checksum";
    case kRecordTooLarge: return "it holds more than 16 MiB of records";
    default: return "it holds no S-record";
    }
}

EquipmentModel FirstRowOfKind(FirmwareKind kind)
{
    for (EquipmentModel row = 0; row < kEquipmentCount; ++row)
        if (GetFirmwareKind(row) == kind)
            return row;
    return kNoEquipment;
}

void SetImage(FirmwareInfo& info, const std::vector<BYTE>& image)
{
    info.imageSize = image.size();
    info.imageCrc16 = CalcCrc16(image.data(), static_cast<int>(image.size()));
    info.imageSha256 = Sha256Hex(image.data(), image.size());
}

// Headers, ranges and the image of one S-record file; false with the problem set
// when it cannot be read as one.
bool ReadSRecords(FirmwareInfo& info, const std::string& path, EquipmentModel normaliseRow)
{
    CSRecordList list;
    int result = kRecordNotLoading;
    try {
        result = list.LoadFile(path);
    } catch (const CFileException& e) {
        info.problem = e.what();
        return false;
    }
    if (result != kRecordEndOfFile || list.IsEmpty()) {
        info.problem = "Not an S-record file: " + RecordProblem(result) + ".";
        return false;
    }
    info.nRecords = static_cast<std::size_t>(list.GetSize());
    for (int i = 0; i < list.GetSize(); ++i) {
        const CSRecordView record = list[i];
        if (record.m_Type == '0') {
            info.headers.push_back({std::vector<BYTE>(record.m_Data.begin(), record.m_Data.end()),
                                    NormaliseHeaderName(record.m_Data, normaliseRow)});
        } else if (IsDataRecord(record.m_Type) && !record.m_Data.empty()) {
            const std::uint64_t end = std::uint64_t{record.m_Address} + record.m_Data.size();
            if (!info.ranges.empty() && info.ranges.back().end == record.m_Address)
                info.ranges.back().end = end;
            else
                info.ranges.push_back({record.m_Address, end});
        }
    }
    info.imageSize = MeasureImage(list, info.imageBase);
    if (info.imageSize <= kMaxFirmwareImageSize) {
        std::vector<BYTE> image;
        if (LayOutImage(list, info.imageBase, image))
            SetImage(info, image);
    }
    return true;
}

void ReadBinary(FirmwareInfo& info)
{
    info.imageBase = 0;
    info.imageSize = info.fileSize;
    if (info.fileSize > kMaxFirmwareImageSize) {
        info.problem = "Larger than 16 MiB: no binary image is.";
        return;
    }
    std::ifstream in(info.path, std::ios::binary);
    std::vector<BYTE> image(static_cast<std::size_t>(info.fileSize));
    if (!in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()))) {
        info.problem = "Cannot read " + info.path + ".";
        return;
    }
    info.bRead = true;
    SetImage(info, image);
    if (image.size() >= 8) {
        std::copy(image.begin() + 4, image.begin() + 8, info.magic);
        info.bMagicKnown = IsBinaryImageMagic(info.magic);
    }
    if (image.size() >= 2) {
        const std::size_t n = image.size() - 2;
        info.storedCrc = static_cast<std::uint16_t>(image[n] | image[n + 1] << 8);
        info.computedCrc = CalcCrc16(image.data(), static_cast<int>(n));
        info.bCrcValid = info.storedCrc == info.computedCrc;
    }
}

// The package's S-record file as the Open command finds it for row: the first
// entry the package rules call one, once the sister model's files are dropped.
void ReadPackageSRecords(FirmwareInfo& info, EquipmentModel row, EquipmentModel normaliseRow)
{
    if (!ExtractPackage(info.path))
        return;
    const std::string workspace = GetTempFolder();
    std::vector<std::string> files;
    ListFiles(workspace, files);
    const EquipmentModel sister = GetEquipmentRow(row).nPackageSisterRow;
    if (IsEquipmentRow(sister))
        DropSisterModelFiles(files, workspace, GetEquipmentName(sister));
    info.sRecordRow = row;
    for (const std::string& file : files) {
        if (!IsPackageSRecordEntry(file, workspace))
            continue;
        info.sRecordMember = file.substr(workspace.size() + 1);
        FirmwareInfo member;
        member.imageBase = info.imageBase;
        if (ReadSRecords(member, file, normaliseRow)) {
            info.nRecords = member.nRecords;
            info.headers = std::move(member.headers);
            info.ranges = std::move(member.ranges);
            info.imageSize = member.imageSize;
            info.imageCrc16 = member.imageCrc16;
            info.imageSha256 = std::move(member.imageSha256);
        } else {
            info.sRecordProblem = member.problem;
        }
        break;
    }
    RemovePackageWorkspace();
}

// The Open command's boxes and Status window go to a desktop of their own while
// the models are tried one after another: the verdicts are the result here.
class CQuietDesktopScope
{
public:
    CQuietDesktopScope() : m_previous(&Desktop()) { SetDesktop(&m_quiet); }
    ~CQuietDesktopScope() { SetDesktop(m_previous); }
    CQuietDesktopScope(const CQuietDesktopScope&) = delete;
    CQuietDesktopScope& operator=(const CQuietDesktopScope&) = delete;

private:
    IDesktop* m_previous;
    CQuietDesktop m_quiet;
};

ModelVerdict RunOpen(EquipmentModel row, const std::string& path)
{
    ModelVerdict verdict;
    verdict.row = row;
    OpenResult opened = COpenCommand(row, path).Run();
    verdict.bLoaded = opened.IsLoaded();
    verdict.status = opened.StatusLine();
    if (verdict.bLoaded && GetFirmwareKind(row) == FirmwareKind::Package) {
        const std::string workspace = GetTempFolder() + "/";
        for (const std::string& file : opened.packageFiles) {
            std::error_code ec;
            const std::uintmax_t size = fs::file_size(file, ec);
            verdict.transfers.push_back({file.starts_with(workspace) ? file.substr(workspace.size()) : file,
                                         ec ? 0 : static_cast<std::uint64_t>(size), GetPackageFileNumber(file)});
        }
        verdict.imageSize = opened.image.size();
        verdict.imageCrc16 = CalcCrc16(opened.image.data(), static_cast<int>(opened.image.size()));
        verdict.imageSha256 = Sha256Hex(opened.image.data(), opened.image.size());
    }
    RemovePackageWorkspace();
    return verdict;
}
}

FirmwareInfo InspectFirmwareFile(const std::string& path, EquipmentModel normaliseRow)
{
    FirmwareInfo info;
    info.path = path;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (!fs::exists(status)) {
        info.problem = path + " was not found.";
        return info;
    }
    // A named pipe would block the read for ever, a device be read without end.
    if (!fs::is_regular_file(status)) {
        info.problem = path + " is not a regular file.";
        return info;
    }
    info.fileSize = fs::file_size(path, ec);
    info.fileSha256 = Sha256HexOfFile(path);
    if (ec || info.fileSha256.empty()) {
        info.problem = "Cannot read " + path + ".";
        return info;
    }
    const std::string base = BaseName(path);
    if (const std::size_t dot = base.rfind('.'); dot != std::string::npos)
        info.extension = base.substr(dot);
    info.extensionKind = KindOfExtension(path);
    info.content = ContentOf(path);
    info.kind = KindToRead(info.extensionKind, info.content);
    const EquipmentModel typical = IsEquipmentRow(normaliseRow) && GetFirmwareKind(normaliseRow) == info.kind
                                       ? normaliseRow
                                       : FirstRowOfKind(info.kind);
    info.imageBase = GetImageBase(typical);

    switch (info.kind) {
    case FirmwareKind::SRecord:
        info.bRead = ReadSRecords(info, path, normaliseRow);
        break;
    case FirmwareKind::Binary:
        ReadBinary(info);
        break;
    case FirmwareKind::Package:
        info.bRead = ListPackageMembers(path, info.members);
        if (!info.bRead) {
            info.problem = "Not a package this program can unpack (a ZIP archive of stored or deflated members).";
            break;
        }
        break;
    }
    if (!info.bRead)
        return info;

    {
        const CQuietDesktopScope quiet;
        for (EquipmentModel row = 0; row < kEquipmentCount; ++row)
            if (GetFirmwareKind(row) == info.kind)
                info.verdicts.push_back(RunOpen(row, path));
    }
    if (info.kind == FirmwareKind::Package) {
        const std::vector<EquipmentModel> fits = FittingModels(info);
        const EquipmentModel row = typical == normaliseRow ? typical : fits.empty() ? typical : fits.front();
        ReadPackageSRecords(info, row, normaliseRow);
    }
    return info;
}

std::vector<EquipmentModel> FittingModels(const FirmwareInfo& info)
{
    std::vector<EquipmentModel> rows;
    for (const ModelVerdict& verdict : info.verdicts)
        if (verdict.bLoaded)
            rows.push_back(verdict.row);
    return rows;
}
