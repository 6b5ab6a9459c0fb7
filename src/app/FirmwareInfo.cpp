/*
 * Inspects a firmware file without a drive: what it holds, its digests, and how opening and
 * downloading it would end for each model of its kind. InspectFirmwareFile settles the kind and
 * hands a FirmwareInfo to ReadSRecords, ReadBinary or ReadPackage, which fill it and add one
 * ModelVerdict per row. The costly work, reading and hashing, is shared between rows, and hashes
 * run on threads of their own while the rows are judged. Packages are unpacked into a workspace
 * that must stay until the last row is judged and is removed on each way out of ReadPackage.
 * Descriptions are moved out of the readings at the end, so verdicts have to be made first.
 */
#include "app/FirmwareInfo.h"

#include "app/CDownloadCommand.h"
#include "app/COpenCommand.h"
#include "firmware/BinaryImage.h"
#include "firmware/CFileException.h"
#include "firmware/CSRecordList.h"
#include "firmware/FileAccess.h"
#include "firmware/FirmwareIdentification.h"
#include "firmware/ImageLayout.h"
#include "firmware/PackageWorkspace.h"
#include "firmware/Sha256.h"
#include "link/PackageFileNumber.h"
#include "link/frame/ModbusFrame.h"
#include "platform/CQuietDesktop.h"
#include "platform/IDesktop.h"
#include "platform/PathText.h"
#include "platform/Text.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace {
// The first bytes of an image kept for the rules that read it (the revision word).
constexpr std::size_t kImageHeadSize = 4096;
// Open's text for a package it could not unpack, whatever the reason.
constexpr const char* kReadFailed = "Fail on read firmware!";

std::optional<FirmwareKind> KindOfExtension(const std::string& path)
{
    // The folder is cut off first, so a dot in a folder name does not count. Only the last dot
    // does: "a.bin.mot" is an S-record file, and a name without a dot has no kind.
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
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    char head[4] = {};
    in.read(head, sizeof head);
    // The count read guards the tests below: a file of one byte, or one that could not be opened,
    // falls through to Other.
    const std::streamsize n = in.gcount();
    // A ZIP archive begins with "PK" 3 4, the header of its first member, or with "PK" 5 6 when it
    // is empty and holds only its end record.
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
    // Tested first, so an archive is read as a package even when it is named ".bin" or ".mot".
    if (content == FirmwareContent::Zip)
        return FirmwareKind::Package;
    if (extension == FirmwareKind::Binary)
        return FirmwareKind::Binary;
    // A ".mot" without S-record content is still read as one, so that the reader can say what is
    // wrong with its records.
    if (content == FirmwareContent::SRecord || extension == FirmwareKind::SRecord)
        return FirmwareKind::SRecord;
    // What is left has content of no known form: ".fw" stays a package, and an unknown extension
    // is read as a binary image.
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
    // Also reached when the file was read to its end without an error but gave no record, as an
    // empty file does.
    default: return "it holds no S-record";
    }
}

// Rows come in ascending order, and the verdicts keep that order. InspectFirmwareFile takes the
// first element, so each kind needs at least one row.
std::vector<EquipmentModel> RowsOfKind(FirmwareKind kind)
{
    std::vector<EquipmentModel> rows;
    for (EquipmentModel row = 0; row < kEquipmentCount; ++row)
        if (GetFirmwareKind(row) == kind)
            rows.push_back(row);
    return rows;
}

struct ImageDigest
{
    std::uint64_t size = 0;
    // Left at 0 by DigestImage; ReadSRecordFile puts in the value it works out itself.
    std::uint16_t crc16 = 0;
    std::string sha256;  // empty: no image was laid out
    std::vector<BYTE> head;
};

// The image's size, SHA-256 and first bytes, taken from the list as it lays it
// out: the image itself is never held. Its CRC-16 is the caller's (ImageCrc16), so
// the two can be worked out side by side.
ImageDigest DigestImage(const CSRecordList& list, std::uint32_t base)
{
    ImageDigest digest;
    CSha256 sha;
    WalkImage(list, base, [&](const BYTE* bytes, std::size_t size) {
        // Tops the head up to its limit across pieces: with two pieces of 3000 bytes the first
        // gives 3000 and the second only 1096, which makes 4096.
        if (digest.head.size() < kImageHeadSize)
            digest.head.insert(digest.head.end(), bytes, bytes + std::min(size, kImageHeadSize - digest.head.size()));
        sha.Add(bytes, size);
        digest.size += size;
    });
    digest.sha256 = sha.FinishHex();
    return digest;
}

std::uint16_t ImageCrc16(const CSRecordList& list, std::uint32_t base)
{
    // The CRC-16/MODBUS start value. Each piece goes on from the CRC of the one before, so the
    // result does not depend on how the walk cuts the image.
    std::uint16_t crc = 0xFFFF;
    WalkImage(list, base, [&](const BYTE* bytes, std::size_t size) { crc = UpdateCrc16(crc, bytes, size); });
    return crc;
}

// The digest worked out on a thread of its own while the caller judges the list:
// both only read it, and the list outlives the future (declare it first).
std::future<ImageDigest> DigestImageBeside(const CSRecordList& list, std::uint32_t base)
{
    try {
        // The list is captured by reference and not copied, so it must neither change nor go away
        // before the future is done.
        return std::async(std::launch::async, [&list, base] { return DigestImage(list, base); });
    } catch (const std::system_error&) {
        // No thread could be started: the digest is worked out here and put into a future that is
        // ready at once, so the caller needs no second path.
        std::promise<ImageDigest> here;
        here.set_value(DigestImage(list, base));
        return here.get_future();
    }
}

// One S-record file read once: what it holds, and the Open command's judgement of
// it for each row that takes it.
struct SRecordReading
{
    bool bRead = false;    // records were read
    std::string problem;   // why not
    // Set only when loading threw. A file that was read but holds bad records has a problem and no
    // failure, and its text for the box comes from the judgements.
    std::string failure;   // the box text of a file that could not be read
    std::size_t nRecords = 0;
    std::vector<HeaderRecordInfo> headers;
    std::vector<AddressRange> ranges;
    std::optional<bool> hasEndRecord;
    std::uint32_t imageBase = 0;
    std::uint64_t imageSize = 0;  // measured, also beyond the bound
    // Keeps its empty hash when no records were read or the measured size is over the bound.
    ImageDigest image;
    // One entry for each row asked for, but none at all after a failure, so failure has to be
    // tested before a lookup.
    std::map<EquipmentModel, SRecordJudgement> judgements;
};

void Describe(SRecordReading& reading, const CSRecordList& list, EquipmentModel normaliseRow)
{
    reading.nRecords = static_cast<std::size_t>(list.GetSize());
    reading.hasEndRecord = list.HasEndRecord();
    for (int i = 0; i < list.GetSize(); ++i) {
        const CSRecordView record = list[i];
        if (record.m_Type == '0') {
            // The raw bytes are kept beside the normalised name, since normalising depends on the
            // model.
            reading.headers.push_back({std::vector<BYTE>(record.m_Data.begin(), record.m_Data.end()),
                                       NormaliseHeaderName(record.m_Data, normaliseRow)});
        } else if (IsDataRecord(record.m_Type) && !record.m_Data.empty()) {
            // Added in 64 bits: 16 bytes at 0xFFFFFFF0 end at 0x100000000, which would wrap to 0
            // in 32 bits.
            const std::uint64_t end = std::uint64_t{record.m_Address} + record.m_Data.size();
            // Only the last range can grow, in file order: 16 bytes at 0x100 and 16 at 0x110
            // become 0x100 to 0x120. A gap or a step back opens a new range, so the ranges are
            // neither sorted nor free of overlap.
            if (!reading.ranges.empty() && reading.ranges.back().end == record.m_Address)
                reading.ranges.back().end = end;
            else
                reading.ranges.push_back({record.m_Address, end});
        }
    }
}

// Reads path once: every row's judgement, the description and the image's digest.
SRecordReading ReadSRecordFile(const std::string& path, const std::string& shownName,
                               const std::vector<EquipmentModel>& rows, std::uint32_t base,
                               EquipmentModel normaliseRow)
{
    SRecordReading reading;
    CSRecordList list;
    int loaded = kRecordNotLoading;
    try {
        loaded = list.LoadFile(path);
    } catch (const CFileException& e) {
        // Returns before any row is judged; the callers give each row this text instead.
        reading.failure = reading.problem = e.what();
        return reading;
    }
    // Reaching the end of the file is the loader's success; any other result names the record
    // problem. A list without records does not count as read either.
    reading.bRead = loaded == kRecordEndOfFile && !list.IsEmpty();
    reading.imageBase = base;
    // Measured before anything is laid out, because a few records at distant addresses can span a
    // huge image; the digest is started only within the bound.
    reading.imageSize = MeasureImage(list, base);
    // Declared after the list and so destroyed before it. A future from std::async waits for its
    // thread when destroyed, so the list outlives the digest even if judging throws.
    std::future<ImageDigest> image;
    if (reading.bRead && reading.imageSize <= kMaxFirmwareImageSize)
        image = DigestImageBeside(list, base);
    // Judged even when nothing was read, since each row still needs the text its Open would show.
    for (const EquipmentModel row : rows)
        reading.judgements[row] = JudgeSRecords(loaded, list, row, shownName);
    if (!reading.bRead) {
        reading.problem = "Not an S-record file: " + RecordProblem(loaded) + ".";
        return reading;
    }
    Describe(reading, list, normaliseRow);
    if (image.valid()) {
        // Worked out on this thread before get() is called, so that the two walks over the list
        // overlap; calling get() first would make them run one after the other.
        const std::uint16_t crc = ImageCrc16(list, base);
        reading.image = image.get();
        reading.image.crc16 = crc;
    }
    return reading;
}

void TakeDescription(FirmwareInfo& info, SRecordReading&& reading)
{
    // Moves the headers, ranges and hash out of the reading, so this has to be its last use, after
    // the verdicts have taken what they need.
    info.nRecords = reading.nRecords;
    info.headers = std::move(reading.headers);
    info.ranges = std::move(reading.ranges);
    info.hasEndRecord = reading.hasEndRecord;
    info.imageBase = reading.imageBase;
    info.imageSize = reading.imageSize;
    info.imageCrc16 = reading.image.crc16;
    info.imageSha256 = std::move(reading.image.sha256);
}

// The values 0 ... 65535 a rule passes, in a few words; empty when it passes none.
template <class Passes>
std::string PassingValues(Passes passes, const char* single = "%ld")
{
    long first = -1, last = -1;
    bool bContiguous = true;
    // Tries all 65,536 values instead of restating the rule, so the text follows the rule when
    // that changes.
    for (long v = 0; v <= 0xFFFF; ++v) {
        if (!passes(static_cast<unsigned>(v)))
            continue;
        if (first < 0)
            first = v;
        else if (last + 1 != v)
            bContiguous = false;
        last = v;
    }
    if (first < 0)
        return {};
    // Passing values with a hole between them, such as 3 and 5, have no short wording.
    if (!bContiguous)
        return "as its rule says";
    // Tested before the open-ended forms, so that 0 alone reads "0" and not "below 1".
    if (first == last)
        return Format(single, first);
    if (first == 0 && last == 0xFFFF)
        return "any";
    // With 0 to 9 passing this gives "below 10"; 3 to 5 gets as far as the last line and gives "3
    // to 5".
    if (first == 0)
        return Format("below %ld", last + 1);
    if (last == 0xFFFF)
        return Format("%ld or above", first);
    return Format("%ld to %ld", first, last);
}

std::string RevisionCondition(RevisionRule rule, bool bDriveId, const std::vector<BYTE>& image)
{
    // A drive that does not answer is asked about separately, because no value from 0 to 65535
    // stands for silence.
    const bool bSilentPasses = RevisionPasses(rule, false, 0, bDriveId, image);
    const std::string values = PassingValues([&](unsigned r) { return RevisionPasses(rule, true, r, bDriveId, image); },
                                             rule == RevisionRule::ImageWord ? "0x%04lX" : "%ld");
    // No condition is listed when neither a value nor silence can fail. If every value passes but
    // silence does not, "any" stays in the text, since the drive must then answer.
    if (values == "any" && bSilentPasses)
        return {};
    std::string text = "hardware revision (object 160) ";
    // No value passes: either only a silent drive gets through, or no drive does.
    if (values.empty())
        return text + (bSilentPasses ? "not answered" : "passes for no drive");
    text += values;
    if (rule == RevisionRule::ImageWord)
        text += " (the image's word at offset 2044)";
    return text + (bSilentPasses ? " or not answered" : "");
}

std::string VersionCondition(std::uint32_t magic)
{
    // Turns the version-to-magic mapping round by trying each version and keeping those that lead
    // to this image's magic.
    const std::string values = PassingValues([&](unsigned v) { return ImageMagicForDriveVersion(v) == magic; });
    if (values.empty())
        return "firmware version (register 24, else object 2): none takes this image's magic";
    // Silence has a version value of its own, which is put through the same mapping.
    const bool bSilentPasses = ImageMagicForDriveVersion(kVersionWithoutAnswer) == magic;
    return "firmware version (register 24, else object 2) " + values + (bSilentPasses ? " or not answered" : "");
}

// What the Download command then asks of the drive's answers, in its order.
std::vector<std::string> DriveConditions(EquipmentModel row, const FirmwareModelCheck& check,
                                         const std::vector<BYTE>& image, std::optional<std::uint32_t> magic)
{
    const EquipmentRow& props = GetEquipmentRow(row);
    std::vector<std::string> conditions;
    if (props.bCheckDrive) {
        std::string identification = Format("identification (object 1) contains \"%s\"", check.expected.c_str());
        const std::string extended = GetEquipmentName(Equipment::RVK40XT);
        // An expected text that holds the extended name itself must not exclude it as well, or the
        // condition could not be met.
        if (check.expected.find(extended) == std::string::npos)
            identification += Format(", not \"%s\"", extended.c_str());
        const std::string revision = RevisionCondition(props.revision, check.bDriveIdFirmware, image);
        if (props.bGoOnWithoutIdentity) {
            // Such a model goes on where another stops, the text check left out.
            conditions.push_back(identification + " (no answer goes on without this check)");
            if (!revision.empty())
                conditions.push_back(revision + " (else a box warns, and it goes on without the identification check)");
        } else {
            conditions.push_back(identification);
            if (!revision.empty())
                conditions.push_back(revision);
        }
    }
    // Only ReadBinary passes a magic, so S-record files and packages do not get this condition.
    if (props.bVersionSelectsMagic && magic)
        conditions.push_back(VersionCondition(*magic));
    return conditions;
}

void JudgeDownload(ModelVerdict& verdict, const std::string& firmwareName, const std::vector<BYTE>& image,
                   std::optional<std::uint32_t> magic = std::nullopt)
{
    // Uses verdict.row, so the row must be set before the call. Conditions on the drive are listed
    // only when the firmware's name is accepted, since otherwise no drive would be asked.
    const FirmwareModelCheck check = CheckFirmwareModel(firmwareName, verdict.row);
    verdict.bDownloadAccepts = check.bAccepted;
    verdict.downloadBox = check.box;
    verdict.downloadStatus = check.status;
    if (check.bAccepted)
        verdict.driveConditions = DriveConditions(verdict.row, check, image, magic);
}

// The file's digest, worked out beside the reading on a thread of its own (the
// same bytes again, from the system's cache): the one value it hands over is the
// result, so info costs about what one Open costs. Without a thread, here.
class CFileDigest
{
public:
    explicit CFileDigest(const std::string& path) : m_strPath(path)
    {
        try {
            // The path is captured by value, so the thread does not depend on this object's
            // members.
            m_digest = std::async(std::launch::async, [path] { return Sha256HexOfFile(path); });
        } catch (const std::system_error&) {
        }
    }
    ~CFileDigest()
    {
        // Reached with the thread perhaps still running when a reader gives up without calling
        // Get.
        if (m_digest.valid())
            m_digest.wait();
    }
    CFileDigest(const CFileDigest&) = delete;
    CFileDigest& operator=(const CFileDigest&) = delete;

    // Meant to be called once: get() empties the future, and a second call would read and hash the
    // whole file again.
    std::string Get() { return m_digest.valid() ? m_digest.get() : Sha256HexOfFile(m_strPath); }

private:
    std::string m_strPath;
    std::future<std::string> m_digest;
};

// A file that cannot be read as firmware still has every row's verdict: the
// one its Open gives, for `info --model` to end with.
void ReadSRecords(FirmwareInfo& info, const std::vector<EquipmentModel>& rows, EquipmentModel normaliseRow)
{
    // Started before the records are read, so that the two passes over the file overlap.
    CFileDigest fileDigest(info.path);
    SRecordReading reading = ReadSRecordFile(info.path, info.path, rows, info.imageBase, normaliseRow);
    for (const EquipmentModel row : rows) {
        ModelVerdict verdict;
        verdict.row = row;
        // After a failure the reading has no judgements, and the lookup in the other branch would
        // throw.
        if (!reading.failure.empty()) {
            verdict.status = verdict.box = reading.failure;
        } else {
            const SRecordJudgement& judgement = reading.judgements.at(row);
            verdict.box = judgement.box;
            verdict.status = SRecordFileStatus(judgement);
            // Only a file that loads for this row goes on to the download check, which needs the
            // firmware name from the judgement and the first bytes of the image.
            verdict.bLoaded = SRecordFileLoads(judgement);
            if (verdict.bLoaded)
                JudgeDownload(verdict, judgement.name, reading.image.head);
        }
        info.verdicts.push_back(std::move(verdict));
    }
    if (!reading.bRead) {
        info.problem = reading.problem;
        return;
    }
    info.bRead = true;
    // An empty hash here means the file could not be read again; InspectFirmwareFile then turns
    // the whole result into a read failure.
    info.fileSha256 = fileDigest.Get();
    TakeDescription(info, std::move(reading));
}

// Every row's verdict the one given.
void SameVerdictForAll(FirmwareInfo& info, const std::vector<EquipmentModel>& rows, const std::string& status,
                       const std::string& box = {})
{
    // For files refused before any row could be told from another; adds one verdict per row, so
    // that FindVerdict still finds each of them.
    for (const EquipmentModel row : rows) {
        ModelVerdict verdict;
        verdict.row = row;
        verdict.status = status;
        verdict.box = box;
        info.verdicts.push_back(std::move(verdict));
    }
}

// Takes the file's whole length into memory, so the caller checks the size first. An empty file is
// a success with no bytes; problem is set only on failure.
bool ReadWholeFile(const std::string& path, std::vector<BYTE>& bytes, std::string& problem)
{
    try {
        std::ifstream in;
        OpenInputFile(path, in);
        in.seekg(0, std::ios::end);
        const std::streamoff length = in.tellg();
        in.seekg(0);
        // tellg gives -1 on failure, which would become a huge size when cast; it is held at 0
        // here and refused on the next line.
        bytes.resize(static_cast<std::size_t>(std::max<std::streamoff>(length, 0)));
        if (length >= 0 && in.read(reinterpret_cast<char*>(bytes.data()), length))
            return true;
    } catch (const CFileException& e) {
        problem = e.what();
        return false;
    }
    problem = "Cannot read " + path + ".";
    return false;
}

void ReadBinary(FirmwareInfo& info, const std::vector<EquipmentModel>& rows)
{
    // A binary file is the image itself, so the image starts at 0 and has the file's size.
    info.imageBase = 0;
    info.imageSize = info.fileSize;
    // Checked before reading, so an oversized file is not taken into memory.
    if (info.fileSize > kMaxFirmwareImageSize) {
        info.problem = "Larger than 16 MiB: no binary image is.";
        SameVerdictForAll(info, rows, BinaryImageStatus(BinaryImageResult::TooLarge), TooLargeBox(info.path));
        return;
    }
    std::vector<BYTE> image;
    if (!ReadWholeFile(info.path, image, info.problem)) {
        SameVerdictForAll(info, rows, info.problem, info.problem);
        return;
    }
    info.bRead = true;
    // One hash serves as both, because the file and the image are the same bytes.
    info.fileSha256 = info.imageSha256 = Sha256Hex(image.data(), image.size());
    // The magic is bytes 4 to 7, so a shorter file has none to copy.
    if (image.size() >= 8) {
        std::copy(image.begin() + 4, image.begin() + 8, info.magic);
        info.bMagicKnown = IsBinaryImageMagic(info.magic);
    }
    // The CRC over everything but the stored one, then on over those two bytes.
    const std::size_t nBody = image.size() >= 2 ? image.size() - 2 : image.size();
    // For 10 bytes this covers the first 8, and the next line goes on over the last 2. One pass
    // gives both the CRC to compare with the stored one and that of the whole image.
    const std::uint16_t body = UpdateCrc16(0xFFFF, image.data(), nBody);
    info.imageCrc16 = UpdateCrc16(body, image.data() + nBody, image.size() - nBody);
    if (image.size() >= 2) {
        // Stored low byte first: the bytes 34 12 give 0x1234.
        info.storedCrc = static_cast<std::uint16_t>(image[nBody] | image[nBody + 1] << 8);
        info.computedCrc = body;
        info.bCrcValid = info.storedCrc == info.computedCrc;
    }
    for (const EquipmentModel row : rows) {
        ModelVerdict verdict;
        verdict.row = row;
        std::uint32_t magic = 0;
        // The check does not depend on the row, so it ends alike for each; the rows differ only in
        // the download check below.
        const BinaryImageResult checked = CheckBinaryImage(image, magic);
        verdict.status = BinaryImageStatus(checked);
        verdict.bLoaded = checked == BinaryImageResult::Loaded;
        if (verdict.bLoaded)
            JudgeDownload(verdict, BinaryImageFirmwareName(), image, magic);
        info.verdicts.push_back(std::move(verdict));
    }
}

// The package rules for one row on the workspace's listing: the files that stay,
// and where among them the S-record files are.
struct PackagePlan
{
    std::vector<std::string> files;
    // Indexes into files, in ascending order; files must not be reordered once these are taken.
    // The first is the one read as the firmware.
    std::vector<std::size_t> sRecords;
};

std::string BelowWorkspace(const std::string& file, const std::string& workspace)
{
    // The slash is part of the test, so that "/tmp/ws2/a.mot" does not count as below "/tmp/ws";
    // "/tmp/ws/sub/a.mot" becomes "sub/a.mot".
    return file.starts_with(workspace + "/") ? file.substr(workspace.size() + 1) : file;
}

std::uint64_t FileSize(const std::string& path)
{
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(PathFromUtf8(path), ec);
    // On an error file_size returns the largest possible value, so 0 is given instead.
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

// The transfer list Open leaves: the files but the S-record file taken, then the
// image written beside it (over a file of that name, which then holds the image).
void ListTransfers(ModelVerdict& verdict, const PackagePlan& plan, const std::string& workspace,
                   std::uint64_t imageSize)
{
    // The plan must hold at least one S-record file; PackageVerdict has returned already when it
    // does not.
    const std::string& entry = plan.files[plan.sRecords.front()];
    // Keeps the folder with its slash: "ws/sub/a.mot" gives "ws/sub/" and the image name. Without
    // a slash, npos + 1 is 0 and the folder is empty.
    const std::string image = entry.substr(0, entry.rfind('/') + 1) + kPackageImageName;
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        const std::string& file = plan.files[i];
        if (i != plan.sRecords.front())
            verdict.transfers.push_back({BelowWorkspace(file, workspace), file == image ? imageSize : FileSize(file),
                                         GetPackageFileNumber(file)});
    }
    // Comes last, because the image is added to the end of the transfer list.
    verdict.transfers.push_back({BelowWorkspace(image, workspace), imageSize, GetPackageFileNumber(image)});
}

ModelVerdict PackageVerdict(EquipmentModel row, const PackagePlan& plan,
                            const std::map<std::string, SRecordReading>& readings, const std::string& workspace)
{
    ModelVerdict verdict;
    verdict.row = row;
    const int count = static_cast<int>(plan.sRecords.size());
    // Has to come first: without an S-record file there is no entry to look up in readings.
    if (count == 0) {
        verdict.status = PackageSRecordCountStatus(0);
        return verdict;
    }
    const SRecordReading& reading = readings.at(plan.files[plan.sRecords.front()]);
    if (!reading.failure.empty()) {
        verdict.status = verdict.box = reading.failure;
        return verdict;
    }
    const SRecordJudgement& judgement = reading.judgements.at(row);
    verdict.box = judgement.box;
    // The file's own problem goes before a complaint about the number of S-record files; empty
    // text from both means the package loads.
    verdict.status = PackageSRecordStatus(judgement);
    if (verdict.status.empty())
        verdict.status = PackageSRecordCountStatus(count);
    if (!verdict.status.empty())
        return verdict;
    verdict.bLoaded = true;
    verdict.status = kReadyToDownload;
    ListTransfers(verdict, plan, workspace, reading.imageSize);
    // Every package model lays out from one base; another would need its own layout.
    if (reading.imageBase == GetImageBase(row) && !reading.image.sha256.empty()) {
        // Copied and not moved, because other rows may share this reading and the description is
        // taken from it afterwards.
        verdict.imageSize = reading.image.size;
        verdict.imageCrc16 = reading.image.crc16;
        verdict.imageSha256 = reading.image.sha256;
    }
    JudgeDownload(verdict, judgement.name, reading.image.head);
    return verdict;
}

// The package's S-record file shown: the one of the model asked for, else of the
// first model that loads the package, else of the first package model.
void DescribePackageSRecord(FirmwareInfo& info, EquipmentModel normaliseRow,
                            const std::map<EquipmentModel, PackagePlan>& plans,
                            std::map<std::string, SRecordReading>& readings, const std::string& workspace)
{
    // Needs at least one plan. The map is ordered by row, so this is the lowest package row, kept
    // when no better choice is found.
    EquipmentModel shown = plans.begin()->first;
    if (plans.count(normaliseRow)) {
        shown = normaliseRow;
    } else {
        // Looks through the verdicts, so these must all be in place before this call.
        const auto loaded = std::find_if(info.verdicts.begin(), info.verdicts.end(),
                                         [](const ModelVerdict& v) { return v.bLoaded; });
        if (loaded != info.verdicts.end())
            shown = loaded->row;
    }
    info.sRecordRow = shown;
    const PackagePlan& plan = plans.at(shown);
    if (plan.sRecords.empty())
        return;
    const std::string& entry = plan.files[plan.sRecords.front()];
    info.sRecordMember = BelowWorkspace(entry, workspace);
    SRecordReading& reading = readings.at(entry);
    // Moving out of the shared reading is possible only because the verdicts have been made by
    // now.
    if (reading.bRead)
        TakeDescription(info, std::move(reading));
    else
        info.sRecordProblem = reading.problem;
}

// Every row's verdict on the one unpacked workspace; each S-record file in it that
// a row takes is read once, whichever rows take it.
void JudgePackage(FirmwareInfo& info, const std::vector<EquipmentModel>& rows, EquipmentModel normaliseRow)
{
    const std::string workspace = GetTempFolder();
    std::vector<std::string> listing;
    ListFiles(workspace, listing);
    std::map<EquipmentModel, PackagePlan> plans;
    std::map<std::string, std::vector<EquipmentModel>> rowsOfEntry;
    for (const EquipmentModel row : rows) {
        // Makes an entry for a row even when no file stays for it, so that the lookups by row
        // further down cannot fail.
        PackagePlan& plan = plans[row];
        plan.files = PackageFilesFor(row, listing, workspace);
        for (std::size_t i = 0; i < plan.files.size(); ++i)
            if (IsPackageSRecordEntry(plan.files[i], workspace))
                plan.sRecords.push_back(i);
        // Groups the rows by the file they take: if two rows take a.mot and a third takes b.mot,
        // two files are read and not three.
        if (!plan.sRecords.empty())
            rowsOfEntry[plan.files[plan.sRecords.front()]].push_back(row);
    }
    std::map<std::string, SRecordReading> readings;
    // The image is laid out once, from the base of the first row in the group; PackageVerdict
    // compares bases before it gives the digests to another row.
    for (const auto& [entry, entryRows] : rowsOfEntry)
        readings.emplace(entry, ReadSRecordFile(entry, BelowWorkspace(entry, workspace), entryRows,
                                                GetImageBase(entryRows.front()), normaliseRow));
    for (const EquipmentModel row : rows)
        info.verdicts.push_back(PackageVerdict(row, plans.at(row), readings, workspace));
    DescribePackageSRecord(info, normaliseRow, plans, readings, workspace);
}

// The reasons the central directory gives: the file is no package this program
// takes. Any later failure leaves a package whose members can be shown.
bool IsRefusedAsAWhole(PackageRefusal refusal)
{
    switch (refusal) {
    case PackageRefusal::Damaged:
    case PackageRefusal::WriteFailed:
    case PackageRefusal::NoWorkspace:
    case PackageRefusal::Stopped:
    case PackageRefusal::None: return false;
    // A reason not named above counts as a refusal of the whole file, and so would one added to
    // the enum later.
    default: return true;
    }
}

void ReadPackage(FirmwareInfo& info, const std::vector<EquipmentModel>& rows, EquipmentModel normaliseRow)
{
    CFileDigest fileDigest(info.path);
    PackageReading reading;
    // The reading is filled on failure too: its refusal and its members decide what can still be
    // shown.
    const bool bExtracted = ExtractPackage(info.path, &reading) != FALSE;
    // Without a workspace nothing was read: the central directory still says what it holds.
    if (reading.refusal == PackageRefusal::NoWorkspace) {
        PackageRefusal scanned = PackageRefusal::None;
        // A listing that succeeds leaves NoWorkspace as the reason, so the members are shown with
        // that problem. One that fails puts its own reason in place, which may refuse the whole
        // file.
        if (!ListPackageMembers(info.path, reading.members, &scanned))
            reading.refusal = scanned;
    }
    if (IsRefusedAsAWhole(reading.refusal)) {
        info.problem = PackageRefusalText(reading.refusal);
        SameVerdictForAll(info, rows, kReadFailed);
        RemovePackageWorkspace();
        return;
    }
    // Counts as read even when unpacking failed part way: the members are listed, and
    // packageProblem says what went wrong.
    info.bRead = true;
    info.fileSha256 = fileDigest.Get();
    info.members = std::move(reading.members);
    if (bExtracted) {
        JudgePackage(info, rows, normaliseRow);
    } else {
        info.packageProblem = PackageRefusalText(reading.refusal);
        SameVerdictForAll(info, rows, kReadFailed);
    }
    // Only after JudgePackage, which reads the S-record files and sizes from the workspace.
    RemovePackageWorkspace();
}
}

std::string PackageRefusalText(PackageRefusal refusal)
{
    // Changing a limit stops the build until the wording is changed too. 512ull << 20 is
    // 536,870,912 bytes, the 512 MiB named below.
    static_assert(kMaxPackageMembers == 10000 && kMaxMemberDepth == 32 && kMaxPackageBytes == 512ull << 20,
                  "the texts below name the limits");
    switch (refusal) {
    case PackageRefusal::None: return {};
    case PackageRefusal::Encrypted: return "Not a package this program can unpack: a member is encrypted.";
    case PackageRefusal::ControlCharacter:
        return "Not a package this program takes: a member name holds a control character.";
    case PackageRefusal::FoldedNames:
        return "Not a package this program takes: member names that Windows takes as one, or not as written.";
    case PackageRefusal::BadName:
        return "Not a package this program takes: a file member's name is empty or longer than a path can be.";
    case PackageRefusal::TooManyMembers:
        return "A package over this program's limit: more than 10,000 files and folders.";
    case PackageRefusal::TooDeep: return "A package over this program's limit: a member path deeper than 32 levels.";
    case PackageRefusal::TooLarge: return "A package over this program's limit: more than 512 MiB unpacked.";
    case PackageRefusal::Damaged: return "A member of the package is damaged: its data fails its CRC-32 or length.";
    case PackageRefusal::WriteFailed: return "A member of the package could not be written into the workspace.";
    case PackageRefusal::NoWorkspace: return "No workspace could be made to unpack the package into.";
    case PackageRefusal::Stopped: return "Interrupted.";
    case PackageRefusal::NotAnArchive:
    case PackageRefusal::Method: break;
    }
    return "Not a package this program can unpack (a ZIP archive of stored or deflated members).";
}

FirmwareInfo InspectFirmwareFile(const std::string& path, EquipmentModel row)
{
    // Whatever the readers show goes nowhere, and only on this thread.
    CQuietDesktop quiet;
    // Holds the address of quiet, which is therefore declared first and destroyed last.
    const CThreadDesktopScope scope(&quiet);
    FirmwareInfo info;
    info.path = path;
    std::error_code ec;
    const fs::file_status status = fs::status(PathFromUtf8(path), ec);
    // A status that could not be had does not count as existing, so such a path ends here too,
    // without an exception.
    if (!fs::exists(status)) {
        info.problem = path + " was not found.";
        return info;
    }
    // A named pipe would block the read for ever, a device be read without end.
    if (!fs::is_regular_file(status)) {
        info.problem = path + " is not a regular file.";
        return info;
    }
    info.fileSize = fs::file_size(PathFromUtf8(path), ec);
    const std::string base = BaseName(path);
    // Kept with its dot and in the case it was written, for showing; KindOfExtension compares in
    // upper case on its own.
    if (const std::size_t dot = base.rfind('.'); dot != std::string::npos)
        info.extension = base.substr(dot);
    info.extensionKind = KindOfExtension(path);
    info.content = ContentOf(path);
    // A model asked for overrides both the extension and the content: a ".bin" inspected for an
    // S-record model is read as S-records and gets the verdict that follows.
    info.kind = IsEquipmentRow(row) ? GetFirmwareKind(row) : KindToRead(info.extensionKind, info.content);
    const std::vector<EquipmentModel> rows = RowsOfKind(info.kind);
    info.imageBase = GetImageBase(IsEquipmentRow(row) ? row : rows.front());

    switch (info.kind) {
    case FirmwareKind::SRecord: ReadSRecords(info, rows, row); break;
    case FirmwareKind::Binary: ReadBinary(info, rows); break;
    case FirmwareKind::Package: ReadPackage(info, rows, row); break;
    }
    // The contents were read but the separate pass for the hash failed, as when the file vanished
    // in between. The result is withdrawn, since it could not be tied to a file.
    if (info.bRead && info.fileSha256.empty()) {
        info.bRead = false;
        info.problem = "Cannot read " + path + ".";
    }
    if (!info.bRead)
        info.members.clear();
    return info;
}

std::vector<EquipmentModel> FittingModels(const FirmwareInfo& info)
{
    std::vector<EquipmentModel> rows;
    // Keeps the order of the verdicts, ascending by row; empty when no model fits or the file was
    // not found.
    for (const ModelVerdict& verdict : info.verdicts)
        if (verdict.Fits())
            rows.push_back(verdict.row);
    return rows;
}

// Null for a row of another kind, which has no verdict. The pointer leads into info.verdicts and
// is good only while info lives and that list is unchanged.
const ModelVerdict* FindVerdict(const FirmwareInfo& info, EquipmentModel row)
{
    for (const ModelVerdict& verdict : info.verdicts)
        if (verdict.row == row)
            return &verdict;
    return nullptr;
}
