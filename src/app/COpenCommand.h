#pragma once
// The Open command: a firmware file of the kind the model takes is read, laid out
// and checked against the model, and what it holds comes back as a value. Its Status
// window and its boxes go through the desktop.

#include "app/ICommandOwner.h"
#include "catalogue/Catalogue.h"
#include "platform/CProgressDlg.h"
#include "platform/Win32Defs.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CSRecordList;
enum class BinaryImageResult;

// The status text of a loaded firmware.
inline constexpr const char* kReadyToDownload = "Ready to download!";

enum class OpenOutcome
{
    Loaded,     // "Ready to download!"
    Refused,    // not a firmware for the model: the status says so, a box may have said why
    FileError,  // the file could not be opened or read: its box said why; no status text
};

struct OpenResult
{
    OpenOutcome outcome = OpenOutcome::Refused;
    std::vector<BYTE> image;
    // The name the file gives itself (the catalogue name for an image); empty without one.
    std::string firmwareName;
    // An image's magic (its bytes 4 ... 7), once a binary image is loaded.
    std::optional<std::uint32_t> imageMagic;
    // A package's transfer list; its files lie in this instance's workspace.
    std::vector<std::string> packageFiles;
    // The status line's text; empty after a FileError.
    std::string status;
    // The box text that ended a FileError.
    std::string failure;
    // Whether the S-record file read (a package's one included) holds an end record
    // (S7, S8 or S9); unset for a binary image and for a file that yielded no record.
    // A file without one still loads: it may have been cut short, so it is said.
    std::optional<bool> hasEndRecord;

    bool IsLoaded() const { return outcome == OpenOutcome::Loaded; }
    // "Firmware loaded to "NAME"" once loaded with a name; empty otherwise.
    std::string LoadedText() const;
    // What a front end without a window ends with: the status text, or the box text
    // of a file that could not be read.
    const std::string& StatusLine() const { return status.empty() ? failure : status; }
};

class COpenCommand
{
public:
    // owner (nullptr: none) hears of refusal boxes and of status texts on the way.
    COpenCommand(EquipmentModel row, std::string path, ICommandOwner* owner = nullptr);

    // On any ending but Loaded nothing stays behind, no package workspace either.
    OpenResult Run();

    // Lays the records into image and tests every header record against the model,
    // name taking each header's name. false after a refusal, already told by a box
    // (pStatus is then gone), or, with nothing shown, when the image would exceed
    // kMaxFirmwareImageSize. The list is used up: each record's memory is given back
    // once it is in the image, so a large file is never held twice.
    bool IdentifyFirmware(CSRecordList&& list, std::unique_ptr<CProgressDlg>& pStatus, std::vector<BYTE>& image,
                          std::string& name);

private:
    // The loaders by file kind; each sets result.status when it fails.
    void LoadSRecordFile(std::unique_ptr<CProgressDlg>& pStatus, OpenResult& result);
    void LoadBinaryFile(std::unique_ptr<CProgressDlg>& pStatus, OpenResult& result);
    void LoadPackageFile(std::unique_ptr<CProgressDlg>& pStatus, OpenResult& result);
    // The package's one S-record file: into result.image, then "$FILE125.BIN" beside
    // it in place of the entry (files[i]). False when the package is refused.
    bool ConvertPackageSRecord(std::vector<std::string>& files, std::size_t i, std::unique_ptr<CProgressDlg>& pStatus,
                               OpenResult& result);
    bool LoadPackageSRecord(const std::string& entry, std::unique_ptr<CProgressDlg>& pStatus, OpenResult& result);
    // false, after telling the user with a box, when a read list (loadResult of
    // CSRecordList::Load) holds or lays out more than kMaxFirmwareImageSize; the
    // Status window is then gone. shownName names the file in the box.
    bool CheckImageBound(int loadResult, const CSRecordList& list, const std::string& shownName,
                         std::unique_ptr<CProgressDlg>& pStatus);
    void RefuseTooLarge(const std::string& shownName, std::unique_ptr<CProgressDlg>& pStatus);
    void Refuse(const std::string& box);

    EquipmentModel m_row;
    std::string m_strPath;
    ICommandOwner& m_owner;
};

// The Open command's rules on a file already read, with nothing shown: what Open
// decides and says for a model, for a caller that judges one read file for many
// models (brisel-cli info). The command itself runs on the same rules.

enum class SRecordEnding
{
    Fits,           // within the image bound, every header fits the model
    TooLarge,       // the records or their image exceed kMaxFirmwareImageSize
    NoRecords,      // nothing was read (an empty file, a rejected line)
    HeaderRefused,  // a header names another model or revision
};

struct SRecordJudgement
{
    SRecordEnding ending = SRecordEnding::NoRecords;
    std::string box;   // the box Open shows on the way; empty when it shows none
    std::string name;  // the header name Open keeps: the last one it tested
    std::uint64_t nImageSize = 0;  // of the image laid out from the row's base, once Fits
};

// loadResult is CSRecordList::Load's for list; shownName names the file in a box.
// The list is only read.
SRecordJudgement JudgeSRecords(int loadResult, const CSRecordList& list, EquipmentModel row,
                               const std::string& shownName);
// Whether Open loads a ".mot" file so judged, and the status text it ends with.
bool SRecordFileLoads(const SRecordJudgement& judgement);
std::string SRecordFileStatus(const SRecordJudgement& judgement);
// For a package's S-record file: empty while the package still loads (its image
// is written next), else the status text the package is refused with.
std::string PackageSRecordStatus(const SRecordJudgement& judgement);
// The status text of a binary image's check; the box of one too large is
// TooLargeBox. "Ready to download!" once Loaded.
std::string BinaryImageStatus(BinaryImageResult result);
std::string TooLargeBox(const std::string& shownName);
// The name a loaded binary image gives itself.
std::string BinaryImageFirmwareName();
// The package's files as Open lists them for row: the workspace's listing with
// the sister model's files dropped.
std::vector<std::string> PackageFilesFor(EquipmentModel row, std::vector<std::string> listing,
                                         const std::string& workspace);
// The status of a package holding count S-record files once its first one was
// taken: empty for exactly one.
std::string PackageSRecordCountStatus(int count);
