// brisel-cli info: what a firmware file holds, without a drive, one item a line.

#include "app/FirmwareInfo.h"
#include "cli/CliCommands.h"
#include "cli/CliOutput.h"
#include "cli/JsonOutput.h"
#include "cli/StopSignals.h"
#include "platform/IDesktop.h"
#include "platform/StopRequest.h"
#include "platform/Text.h"

#include <cinttypes>
#include <memory>
#include <string>

namespace {
struct InfoOptions
{
    std::string model;
    std::string file;
    bool bJson = false;
};

// The wording for people; the JSON uses KindKey instead. The return after the switch serves a
// value that matches no case.
const char* KindName(FirmwareKind kind)
{
    switch (kind) {
    case FirmwareKind::SRecord: return "S-record file";
    case FirmwareKind::Binary: return "binary image";
    case FirmwareKind::Package: return "package";
    }
    return "";
}

const char* ContentName(FirmwareContent content)
{
    switch (content) {
    case FirmwareContent::SRecord: return "S-record text";
    case FirmwareContent::Zip: return "ZIP archive";
    case FirmwareContent::Other: return "binary data";
    }
    return "";
}

// Printable ASCII as it is, every other byte as \xNN: a header cannot forge lines.
std::string Quoted(const std::vector<BYTE>& bytes)
{
    // The quote and the backslash are escaped although they are printable, so the text between the
    // outer quotes can be read in one way only: A"B becomes "A\x22B".
    std::string text = "\"";
    for (const BYTE b : bytes) {
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\')
            text += static_cast<char>(b);
        else
            text += Format("\\x%02X", b);
    }
    return text + "\"";
}

// Copies the characters into unsigned bytes, so both sides of a header line are escaped by the
// same rule.
std::string Quoted(const std::string& text)
{
    return Quoted(std::vector<BYTE>(text.begin(), text.end()));
}

// A text of the program's own that may carry a file name: only control
// characters are escaped.
std::string Printable(const std::string& text)
{
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, fall
    // below 0x20 and be escaped. With the cast it passes unchanged.
    std::string out;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            out += Format("\\x%02X", static_cast<unsigned char>(c));
        else
            out += c;
    }
    return out;
}

// A path between quotes as it is (UTF-8 as UTF-8, a backslash as itself): only a
// control character, which could forge a line, is escaped.
std::string QuotedPath(const std::string& path)
{
    return "\"" + Printable(path) + "\"";
}

// Singular for exactly 1, so zero reads "0 bytes".
std::string Bytes(std::uint64_t n)
{
    return Format("%" PRIu64 " byte%s", n, n == 1 ? "" : "s");
}

// Walks the ranges in the order given and compares each start with where the image has got to.
// With base 0x1000 and ranges 0x1000 to 0x1100 and 0x1200 to 0x1280 (ends exclusive), it prints
// the range 0x1000-0x10FF, a gap 0x1100-0x11FF of 256 bytes, then the range 0x1200-0x127F.
void PrintRanges(const FirmwareInfo& info)
{
    std::uint64_t cursor = info.imageBase;
    for (std::size_t i = 0; i < info.ranges.size(); ++i) {
        const AddressRange& r = info.ranges[i];
        if (r.first > cursor)
            CliPrintf(stdout, "gap: 0x%08" PRIX64 "-0x%08" PRIX64 " (%s of 0xFF)\n", cursor,
                      std::uint64_t{r.first} - 1, Bytes(r.first - cursor).c_str());
        else if (r.first < cursor && i > 0)
            CliPrintf(stdout, "order: the next range starts below the end of the one before; it follows directly\n");
        // The end is exclusive, so the last address is one less. It is printed as 64 bits because
        // a range up to 0xFFFFFFFF ends at 0x100000000.
        CliPrintf(stdout, "range: 0x%08" PRIX32 "-0x%08" PRIX64 " (%s)\n", r.first, r.end - 1,
                  Bytes(r.end - r.first).c_str());
        // A range that starts below the cursor adds its length instead of moving the cursor back.
        // With the cursor at 0x2100, a range 0x1000 to 0x1010 moves it to 0x2110, and later gaps
        // are measured from there.
        cursor = r.first < cursor ? cursor + (r.end - r.first) : r.end;
    }
}

// Download's verdict on what Open loaded: its refusal, or what the drive must answer.
std::string DownloadVerdict(const ModelVerdict& v)
{
    // Called only for a model whose Open loaded the file; before that there is no verdict of
    // Download to show.
    if (!v.bDownloadAccepts)
        return Printable(v.downloadStatus);
    if (v.driveConditions.empty())
        return "the file passes; the drive's answers decide nothing more";
    // Passing here is not final: the conditions depend on a drive, so they are listed for the
    // reader, separated by semicolons.
    std::string text = "the file passes; then the drive decides: ";
    for (std::size_t i = 0; i < v.driveConditions.size(); ++i)
        text += (i ? "; " : "") + Printable(v.driveConditions[i]);
    return text;
}

// Each model's transfer list and image, Open's and Download's verdicts, and the fits.
void PrintVerdicts(const FirmwareInfo& info)
{
    for (const ModelVerdict& v : info.verdicts) {
        const std::string name = GetEquipmentName(v.row);
        for (const TransferFileInfo& t : v.transfers)
            CliPrintf(stdout, "transfer %s: %s (%s) as file %" PRIu32 "\n", name.c_str(), QuotedPath(t.name).c_str(),
                      Bytes(t.size).c_str(), t.fileNumber);
        // An empty hash marks a model without an image to describe, so its size and CRC are left
        // out too.
        if (!v.imageSha256.empty())
            CliPrintf(stdout, "image %s: %s, CRC-16 0x%04X, SHA-256 %s\n", name.c_str(), Bytes(v.imageSize).c_str(),
                      v.imageCrc16, v.imageSha256.c_str());
        CliPrintf(stdout, "open %s: %s\n", name.c_str(), Printable(v.status).c_str());
        // Download's check applies to what Open loaded, so a file that Open refused gets only the
        // "open" line.
        if (v.bLoaded)
            CliPrintf(stdout, "download %s: %s\n", name.c_str(), DownloadVerdict(v).c_str());
    }
    // Built from the same FittingModels call as the JSON's "fits", so both name the same models.
    std::string fits;
    for (const EquipmentModel row : FittingModels(info))
        fits += (fits.empty() ? "" : ", ") + GetEquipmentName(row);
    CliPrintf(stdout, "fits: %s\n", fits.empty() ? "none" : fits.c_str());
}

// Prints from the outside in: the file, its kind, its parts, the image they form, and last what
// the models make of it. The caller uses it only for a file that could be read; items that do not
// apply are mostly left out instead of printed empty.
void PrintInfo(const FirmwareInfo& info)
{
    CliPrintf(stdout, "file: %s\n", QuotedPath(ShownFirmwarePath(info.path)).c_str());
    CliPrintf(stdout, "file size: %s\n", Bytes(info.fileSize).c_str());
    CliPrintf(stdout, "file SHA-256: %s\n", info.fileSha256.c_str());
    const std::string extension = info.extension.empty() ? std::string("none") : QuotedPath(info.extension);
    // The kind stands beside what the extension suggests and what the content looks like, so a
    // misnamed file shows as a disagreement within one line. An extension that maps to no kind is
    // "unknown".
    CliPrintf(stdout, "kind: %s (extension %s: %s; content: %s)\n", KindName(info.kind), extension.c_str(),
              info.extensionKind ? KindName(*info.extensionKind) : "unknown", ContentName(info.content));

    // Runs for every kind and prints nothing where there are no members. The slash added to a
    // folder's name is part of the output, not of the stored name.
    for (const PackageMember& m : info.members) {
        if (m.bFolder)
            CliPrintf(stdout, "member: %s (folder)\n", QuotedPath(m.name + "/").c_str());
        else
            CliPrintf(stdout, "member: %s (%s)\n", QuotedPath(m.name).c_str(), Bytes(m.nSize).c_str());
    }
    if (info.kind == FirmwareKind::Package) {
        const std::string row = GetEquipmentName(info.sRecordRow);
        if (info.sRecordMember.empty())
            CliPrintf(stdout, "S-record file for %s: none\n", row.c_str());
        else
            CliPrintf(stdout, "S-record file for %s: %s\n", row.c_str(), QuotedPath(info.sRecordMember).c_str());
        // Separate from the member's name above: a package can name its S-record file and still
        // fail to yield it.
        if (!info.sRecordProblem.empty())
            CliPrintf(stdout, "S-record file unreadable: %s\n", info.sRecordProblem.c_str());
        if (!info.packageProblem.empty())
            CliPrintf(stdout, "package unreadable: %s\n", info.packageProblem.c_str());
    }

    // A package comes through here too, with the records of the S-record file inside it. A file
    // without records skips the block, so an absent header is reported only where records were
    // found.
    if (info.kind != FirmwareKind::Binary && info.nRecords > 0) {
        CliPrintf(stdout, "records: %llu\n", static_cast<unsigned long long>(info.nRecords));
        if (info.headers.empty())
            CliPrintf(stdout, "header: none\n");
        // Both forms are escaped, so padding or control bytes that differ between raw and
        // normalised can be seen.
        for (const HeaderRecordInfo& h : info.headers)
            CliPrintf(stdout, "header: %s normalised %s\n", Quoted(h.raw).c_str(), Quoted(h.normalised).c_str());
        PrintRanges(info);
        // Has three states: not set prints nothing, true prints "yes", and false prints the
        // warning. Testing the value alone would lose the first.
        if (info.hasEndRecord)
            CliPrintf(stdout, "end record: %s\n",
                      *info.hasEndRecord ? "yes" : "none (no S7, S8 or S9: the file may have been cut short)");
    }

    if (info.kind == FirmwareKind::Binary) {
        // The limit is 8 bytes although only the first 4 are printed, so a file of 5 bytes is
        // reported as having no magic.
        if (info.fileSize >= 8)
            CliPrintf(stdout, "magic: %s (%s)\n", Quoted(std::vector<BYTE>(info.magic, info.magic + 4)).c_str(),
                      info.bMagicKnown ? "known" : "unknown");
        else
            CliPrintf(stdout, "magic: none (the file is shorter than 8 bytes)\n");
        // A shorter file has no room for a 16-bit CRC, so no comparison is printed for it.
        if (info.fileSize >= 2)
            CliPrintf(stdout, "stored CRC-16: 0x%04X, computed 0x%04X: %s\n", info.storedCrc, info.computedCrc,
                      info.bCrcValid ? "valid" : "INVALID");
    }

    // The hash tells whether the image was digested. When it is empty but the size is not zero,
    // the image was too large, and only its base and size are given. With neither, there is no
    // image and no line.
    if (!info.imageSha256.empty()) {
        CliPrintf(stdout, "image: base 0x%08" PRIX32 ", %s\n", info.imageBase, Bytes(info.imageSize).c_str());
        CliPrintf(stdout, "image CRC-16: 0x%04X\n", info.imageCrc16);
        CliPrintf(stdout, "image SHA-256: %s\n", info.imageSha256.c_str());
    } else if (info.imageSize > 0) {
        CliPrintf(stdout, "image: base 0x%08" PRIX32 ", %s (over 16 MiB: no model takes it)\n", info.imageBase,
                  Bytes(info.imageSize).c_str());
    }
    PrintVerdicts(info);
}

// These strings are values that readers of the JSON compare with, so changing one breaks them,
// unlike the wording in KindName.
const char* KindKey(FirmwareKind kind)
{
    switch (kind) {
    case FirmwareKind::SRecord: return "srecord";
    case FirmwareKind::Binary: return "binary";
    case FirmwareKind::Package: return "package";
    }
    return "";
}

const char* ContentKey(FirmwareContent content)
{
    switch (content) {
    case FirmwareContent::SRecord: return "srecord";
    case FirmwareContent::Zip: return "zip";
    case FirmwareContent::Other: return "other";
    }
    return "";
}

// The key is written even for an empty text, with null as its value, so a reader finds the same
// keys whatever the file held.
void OptionalString(CJsonWriter& json, const char* key, const std::string& text)
{
    json.Key(key);
    text.empty() ? json.Null() : json.String(text);
}

// Two digits per byte with a space between: 0x53 and 0x30 give "53 30". No bytes give an empty
// text.
std::string Hex(const std::vector<BYTE>& bytes)
{
    std::string hex;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        hex += Format(i ? " %02X" : "%02X", bytes[i]);
    return hex;
}

// The records of an S-record file (or of a package's S-record file): headers,
// address ranges and the end record.
void WriteRecordsJson(CJsonWriter& json, const FirmwareInfo& info)
{
    // The same condition as in PrintInfo, so text and JSON agree on when there are records. When
    // it is false, the count and the end record are null and both arrays are present but empty.
    const bool records = info.kind != FirmwareKind::Binary && info.nRecords > 0;
    json.Key("records");
    records ? json.Int(static_cast<long long>(info.nRecords)) : json.Null();
    json.Key("headers").BeginArray();
    // A header may hold bytes that are not text; "raw_hex" gives them exactly beside the string
    // form.
    for (const HeaderRecordInfo& h : records ? info.headers : std::vector<HeaderRecordInfo>{})
        json.BeginObject()
            .Key("raw").String(std::string(h.raw.begin(), h.raw.end()))
            .Key("raw_hex").String(Hex(h.raw))
            .Key("normalised").String(h.normalised)
            .EndObject();
    json.EndArray();
    json.Key("ranges").BeginArray();
    // Here "end" is exclusive, while the text prints the last address: 0x1000-0x10FF in the text
    // is first 4096, end 4352 here.
    for (const AddressRange& r : records ? info.ranges : std::vector<AddressRange>{})
        json.BeginObject().Key("first").Int(r.first).Key("end").Int(static_cast<long long>(r.end)).EndObject();
    json.EndArray();
    json.Key("end_record");
    // Null covers both a file without records and one where the end record was not determined;
    // false means it was looked for and is missing.
    records && info.hasEndRecord ? json.Bool(*info.hasEndRecord) : json.Null();
}

// Writes only the object, so the caller must have written its key. The whole file's image is
// written in AnswerJson instead, as it also has a base.
void WriteImageJson(CJsonWriter& json, std::uint64_t size, std::uint16_t crc, const std::string& sha256)
{
    json.BeginObject().Key("size").Int(static_cast<long long>(size)).Key("crc16").Int(crc);
    OptionalString(json, "sha256", sha256);
    json.EndObject();
}

// A binary image's magic and CRC, a package's members and S-record file; null for
// the other kinds.
void WriteKindJson(CJsonWriter& json, const FirmwareInfo& info)
{
    json.Key("binary");
    // The kind alone is not enough: without a file that was read, the magic and CRC fields
    // describe nothing, so the value is null.
    if (info.kind == FirmwareKind::Binary && info.bRead) {
        json.BeginObject();
        json.Key("magic");
        info.fileSize >= 8 ? json.String(Hex(std::vector<BYTE>(info.magic, info.magic + 4))) : json.Null();
        json.Key("magic_known").Bool(info.bMagicKnown);
        json.Key("stored_crc16").Int(info.storedCrc).Key("computed_crc16").Int(info.computedCrc);
        json.Key("crc_valid").Bool(info.bCrcValid).EndObject();
    } else {
        json.Null();
    }
    json.Key("package");
    if (info.kind != FirmwareKind::Package || !info.bRead) {
        // Leaving here is possible because both keys already have their values; returning before
        // the null would leave "package" without one.
        json.Null();
        return;
    }
    json.BeginObject().Key("members").BeginArray();
    for (const PackageMember& m : info.members)
        json.BeginObject().Key("name").String(m.name).Key("folder").Bool(m.bFolder)
            .Key("size").Int(static_cast<long long>(m.nSize)).EndObject();
    json.EndArray();
    json.Key("s_record_model");
    info.sRecordRow == kNoEquipment ? json.Null() : json.String(GetEquipmentName(info.sRecordRow));
    OptionalString(json, "s_record_member", info.sRecordMember);
    OptionalString(json, "s_record_problem", info.sRecordProblem);
    OptionalString(json, "problem", info.packageProblem);
    json.EndObject();
}

void WriteVerdictJson(CJsonWriter& json, const ModelVerdict& v)
{
    json.BeginObject().Key("model").String(GetEquipmentName(v.row));
    json.Key("loaded").Bool(v.bLoaded).Key("open_status").String(v.status);
    OptionalString(json, "open_box", v.box);
    json.Key("download_accepts");
    // Null says that Download's check was not reached, which false would confuse with a refusal.
    v.bLoaded ? json.Bool(v.bDownloadAccepts) : json.Null();
    // Given only for a refusal of a loaded file; otherwise the empty text becomes null.
    OptionalString(json, "download_status", v.bLoaded && !v.bDownloadAccepts ? v.downloadStatus : "");
    json.Key("drive_conditions").BeginArray();
    for (const std::string& condition : v.driveConditions)
        json.String(condition);
    json.EndArray().Key("transfers").BeginArray();
    for (const TransferFileInfo& t : v.transfers)
        json.BeginObject().Key("name").String(t.name).Key("size").Int(static_cast<long long>(t.size))
            .Key("file_number").Int(t.fileNumber).EndObject();
    json.EndArray().Key("image");
    if (v.imageSha256.empty())
        json.Null();
    else
        WriteImageJson(json, v.imageSize, v.imageCrc16, v.imageSha256);
    json.Key("fits").Bool(v.Fits()).EndObject();
}

// Writes the facts first and picks the closing status last. The verdict is the one of the model
// asked for, or null when there is none; the boxes are the caller's task and are shown before this
// call.
int AnswerJson(const FirmwareInfo& info, const ModelVerdict* verdict)
{
    CJsonWriter json = BeginJsonAnswer("info");
    json.Key("file").String(ShownFirmwarePath(info.path));
    json.Key("read").Bool(info.bRead);
    // Carried only when the file could not be read, so a reader can take a null here as a good
    // read.
    OptionalString(json, "problem", info.bRead ? std::string() : info.problem);
    json.Key("file_size").Int(static_cast<long long>(info.fileSize));
    OptionalString(json, "file_sha256", info.fileSha256);
    OptionalString(json, "extension", info.extension);
    json.Key("extension_kind");
    info.extensionKind ? json.String(KindKey(*info.extensionKind)) : json.Null();
    json.Key("content").String(ContentKey(info.content));
    json.Key("kind").String(KindKey(info.kind));
    WriteRecordsJson(json, info);
    json.Key("image");
    // An image too large to be digested still gives its base and size, with CRC and hash null.
    // Writing the CRC as a number there would pass an uncomputed value off as a result.
    if (info.imageSize > 0) {
        json.BeginObject().Key("base").Int(info.imageBase).Key("size").Int(static_cast<long long>(info.imageSize));
        json.Key("crc16");
        info.imageSha256.empty() ? json.Null() : json.Int(info.imageCrc16);
        OptionalString(json, "sha256", info.imageSha256);
        json.EndObject();
    } else {
        json.Null();
    }
    WriteKindJson(json, info);
    json.Key("verdicts").BeginArray();
    for (const ModelVerdict& v : info.verdicts)
        WriteVerdictJson(json, v);
    json.EndArray().Key("fits").BeginArray();
    for (const EquipmentModel row : FittingModels(info))
        json.String(GetEquipmentName(row));
    json.EndArray();
    // As the text ends: with --model that model's verdict, else only a file that
    // could not be read has a status.
    if (!verdict)
        return EndJsonAnswer(json, info.bRead ? std::nullopt : std::optional<std::string>(info.problem),
                             info.bRead ? kExitSuccess : kExitFailure);
    // Checked before Open's status, since a loaded file can still be refused by Download, and that
    // refusal then decides the exit status.
    if (verdict->bLoaded && !verdict->bDownloadAccepts)
        return EndJsonAnswer(json, verdict->downloadStatus, kExitFailure);
    return EndJsonAnswer(json, verdict->status, verdict->bLoaded ? kExitSuccess : kExitFailure);
}
}

CliRun AddInfoCommand(CLI::App& sub)
{
    // Kept alive by the callback, as the parser fills these fields only after this function has
    // returned.
    auto options = std::make_shared<InfoOptions>();
    // The validator runs during parsing, so a name it rejects ends there and does not reach the
    // row lookup in the callback.
    sub.add_option("--model", options->model,
                   "Read the file as this model's Open does and end with its verdict: exit 1 when Open or "
                   "Download's check of the file refuses it")
        ->check(EquipmentNameValidator());
    sub.add_option("FILE", options->file, "Firmware file (.mot, .bin or .fw)")->required();
    AddJsonFlag(sub, options->bJson);

    return [options](CCliDesktop&) {
        if (!TakeFirmwareFromStandardInput(options->file)) return kExitFailure;
        // Lives until the callback returns, so it spans the inspection and all the output made
        // from it.
        const CWorkspaceScope workspace;
        const EquipmentModel row = options->model.empty() ? kNoEquipment : FindEquipmentRowNoCase(options->model);
        const FirmwareInfo info = InspectFirmwareFile(options->file, row);
        // Tested before any output, so an interrupted inspection does not print partial findings
        // as if they were complete.
        if (IsStopRequested())
            return ReportStop("Interrupted.");
        // Null here means no model was judged, and the exit status then depends only on whether
        // the file could be read.
        const ModelVerdict* verdict = FindVerdict(info, row);
        if (options->bJson) {
            // The boxes stay on stderr, as the text's do.
            if (verdict && !verdict->box.empty())
                Desktop().MessageBox(verdict->box, "", MB_OK | MB_ICONERROR);
            if (verdict && verdict->bLoaded && !verdict->bDownloadAccepts)
                Desktop().MessageBox(verdict->downloadBox, "", MB_OK | MB_ICONERROR);
            return AnswerJson(info, verdict);
        }
        // With a model given, an unreadable file does not end here: its problem is printed and the
        // verdict below still supplies the box, the last line and the exit status.
        if (!info.bRead) {
            CliPrintf(stdout, "%s\n", Printable(info.problem).c_str());
            if (!verdict)
                return kExitFailure;
        } else {
            PrintInfo(info);
            if (!verdict)
                return kExitSuccess;
        }
        // As `open`, then Download's check of the file, would end: their boxes on
        // stderr, the status text the last line, and the exit status theirs.
        if (!verdict->box.empty())
            Desktop().MessageBox(verdict->box, "", MB_OK | MB_ICONERROR);
        // Reached only when Open succeeded but Download refuses. Returning here keeps Open's
        // favourable status from being the last line of a failed check.
        if (verdict->bLoaded && !verdict->bDownloadAccepts) {
            Desktop().MessageBox(verdict->downloadBox, "", MB_OK | MB_ICONERROR);
            CliPrintf(stdout, "%s\n", Printable(verdict->downloadStatus).c_str());
            return kExitFailure;
        }
        CliPrintf(stdout, "%s\n", Printable(verdict->status).c_str());
        return verdict->bLoaded ? kExitSuccess : kExitFailure;
    };
}
