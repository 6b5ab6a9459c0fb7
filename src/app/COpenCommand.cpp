/*
 * Loads a firmware file for one model and reports the ending as an OpenResult. Run picks a loader
 * by the model's file kind; the loader fills the result and leaves a status text only when it
 * fails, so an empty status is what Run turns into Loaded. A CFileException from a loader is
 * caught in Run, which also clears the image and the package files after any ending but Loaded.
 * The free functions judge a file without showing a box, through the same bound and header
 * helpers, so a change in those helpers reaches both paths.
 */
#include "app/COpenCommand.h"

#include "firmware/BinaryImage.h"
#include "firmware/CFileException.h"
#include "firmware/CSRecordList.h"
#include "firmware/FirmwareIdentification.h"
#include "firmware/ImageLayout.h"
#include "firmware/PackageWorkspace.h"
#include "firmware/StandardInputFile.h"
#include "platform/IDesktop.h"
#include "platform/Text.h"

#include <algorithm>

namespace {
constexpr const char* kRevisionRefused =
    "ATENTION: \t\t\t\t\t\t\t\t\nThis file is a firmware of \"%s\" \t\t\t\t\t\t\t\t\n"
    "but the hardware revision is not compatible. \t\t\t\t\t\t\t\t\n\nDownload of this firmware is not allowed!";
constexpr const char* kModelRefused =
    "ATENTION: \t\t\t\t\t\t\t\t\nThis file is a firmware of \"%s\" \t\t\t\t\t\t\t\t\n"
    "and the equipment is configurated to \"%s\". \t\t\t\t\t\t\t\t\n\nDownload of this firmware is not allowed!";
constexpr const char* kTooLarge = "%s is larger than 16 MiB.";
constexpr const char* kInvalid = "Invalid firmware!";
constexpr const char* kReady = kReadyToDownload;
constexpr const char* kNoPackageImage = "Fail on binary firmware!";

bool WithinImageBound(int loadResult, const CSRecordList& list, EquipmentModel row)
{
    // A load already reported as too large is not measured. An image of exactly
    // kMaxFirmwareImageSize still passes.
    return loadResult != kRecordTooLarge && MeasureImage(list, GetImageBase(row)) <= kMaxFirmwareImageSize;
}

// The box refusing a normalised header name for row; empty when the name fits.
std::string HeaderRefusalBox(const std::string& name, EquipmentModel row)
{
    switch (TestHeaderName(name, row)) {
    case HeaderVerdict::Accepted: break;
    case HeaderVerdict::RevisionMismatch: return Format(kRevisionRefused, name.c_str());
    case HeaderVerdict::ModelMismatch: return Format(kModelRefused, name.c_str(), GetEquipmentName(row).c_str());
    }
    return {};
}
}

SRecordJudgement JudgeSRecords(int loadResult, const CSRecordList& list, EquipmentModel row,
                               const std::string& shownName)
{
    SRecordJudgement judgement;
    // The bound comes before the test for an empty list, so a load that ended with kRecordTooLarge
    // is judged TooLarge even if it left no records.
    if (!WithinImageBound(loadResult, list, row)) {
        judgement.ending = SRecordEnding::TooLarge;
        judgement.box = TooLargeBox(shownName);
        return judgement;
    }
    if (list.IsEmpty())
        return judgement;
    for (int i = 0, n = list.GetSize(); i < n; ++i) {
        const CSRecordView record = list[i];
        if (record.m_Type != '0')
            continue;
        // Each header overwrites the name, so the last one stays. On a refusal that is the refused
        // header's name, the one quoted in the box.
        judgement.name = NormaliseHeaderName(record.m_Data, row);
        judgement.box = HeaderRefusalBox(judgement.name, row);
        if (!judgement.box.empty()) {
            judgement.ending = SRecordEnding::HeaderRefused;
            return judgement;
        }
    }
    judgement.ending = SRecordEnding::Fits;
    judgement.nImageSize = MeasureImage(list, GetImageBase(row));
    return judgement;
}

bool SRecordFileLoads(const SRecordJudgement& judgement)
{
    // Records without a data byte (headers alone) lay out no image: nothing to download.
    return judgement.ending == SRecordEnding::Fits && judgement.nImageSize > 0;
}

std::string SRecordFileStatus(const SRecordJudgement& judgement)
{
    return SRecordFileLoads(judgement) ? kReady : kInvalid;
}

std::string BinaryImageFirmwareName()
{
    return GetEquipmentName(Equipment::DLE07);
}

std::string PackageSRecordStatus(const SRecordJudgement& judgement)
{
    switch (judgement.ending) {
    case SRecordEnding::TooLarge:
    case SRecordEnding::HeaderRefused: return kInvalid;
    // Gets the same text as an image of size 0, because LoadPackageSRecord lets an empty list
    // through and the package then fails when its image is written.
    case SRecordEnding::NoRecords: return kNoPackageImage;
    case SRecordEnding::Fits: break;
    }
    // WriteImageFile writes no empty image.
    return judgement.nImageSize > 0 ? std::string() : kNoPackageImage;
}

std::string BinaryImageStatus(BinaryImageResult result)
{
    switch (result) {
    // The status stays general here; the size is named only in the box from TooLargeBox.
    case BinaryImageResult::TooLarge: return kInvalid;
    case BinaryImageResult::BadCrc: return "Invalid CRC!";
    case BinaryImageResult::BadMagic: return "This file is not a firmware of DLE07!";
    case BinaryImageResult::Loaded: break;
    }
    return kReady;
}

std::string TooLargeBox(const std::string& shownName)
{
    return Format(kTooLarge, ShownFirmwarePath(shownName).c_str());
}

std::vector<std::string> PackageFilesFor(EquipmentModel row, std::vector<std::string> listing,
                                         const std::string& workspace)
{
    // The row is checked before the catalogue is asked for its entry. A row outside the catalogue
    // and a model without a sister both end with the listing unchanged.
    const EquipmentModel sister = IsEquipmentRow(row) ? GetEquipmentRow(row).nPackageSisterRow : kNoEquipment;
    if (IsEquipmentRow(sister))
        DropSisterModelFiles(listing, workspace, GetEquipmentName(sister));
    return listing;
}

std::string PackageSRecordCountStatus(int count)
{
    if (count == 1)
        return {};
    return count > 0 ? Format("Invalid firmware! Found %d files .mot.", count)
                     : std::string("Invalid firmware! File .mot not found");
}

std::string OpenResult::LoadedText() const
{
    if (!IsLoaded() || firmwareName.empty())
        return {};
    return Format("Firmware loaded to \"%s\"", firmwareName.c_str());
}

// A null owner is replaced by ICommandOwner::None(), so the rest of the command can call m_owner
// without testing it.
COpenCommand::COpenCommand(EquipmentModel row, std::string path, ICommandOwner* owner)
    : m_row(row), m_strPath(std::move(path)), m_owner(owner ? *owner : ICommandOwner::None())
{
}

OpenResult COpenCommand::Run()
{
    OpenResult result;
    const FirmwareKind kind = GetFirmwareKind(m_row);
    auto pStatus = std::make_unique<CProgressDlg>(nullptr);
    pStatus->m_progress.ShowWindow(SW_HIDE);
    pStatus->m_text.SetWindowText("Loading firmware ...");
    try {
        switch (kind) {
        case FirmwareKind::Binary:
            LoadBinaryFile(pStatus, result);
            break;
        case FirmwareKind::Package:
            LoadPackageFile(pStatus, result);
            break;
        case FirmwareKind::SRecord:
            LoadSRecordFile(pStatus, result);
            break;
        }
    } catch (const CFileException& e) {
        // The command ends here with the file's own message.
        result.outcome = OpenOutcome::FileError;
        result.failure = e.what();
        result.status.clear();
        // The Status window goes before the box appears, as it does on the refusal paths.
        pStatus.reset();
        Desktop().MessageBox(e.what(), "", MB_OK | MB_ICONEXCLAMATION);
    }
    // FileError has to be excluded: the handler above cleared the status, which would otherwise
    // count as a successful load.
    if (result.outcome != OpenOutcome::FileError && result.status.empty()) {
        result.outcome = OpenOutcome::Loaded;
        result.status = kReady;
    }
    // A loader can fail with the image or the file list already filled, so both are emptied here
    // for every kind and ending. The shrink request follows because clear alone keeps the vector's
    // memory. The firmware name and hasEndRecord are left as the loader set them.
    if (!result.IsLoaded()) {
        result.image.clear();
        result.image.shrink_to_fit();
        result.packageFiles.clear();
        if (kind == FirmwareKind::Package)
            RemovePackageWorkspace();
    }
    pStatus.reset();
    return result;
}

bool COpenCommand::IdentifyFirmware(CSRecordList&& list, std::unique_ptr<CProgressDlg>& pStatus,
                                    std::vector<BYTE>& image, std::string& name)
{
    // No message is pumped during the pass, so the bar is never drawn in between:
    // it is advanced in steps of a thousandth of the range, not once per record,
    // and still ends exactly at the number of records.
    int step = 1;
    int pending = 0;
    const auto begin = [&](int count) {
        // Rounds count / 1000 up: 2500 records give a step of 3, 1000 give 1 and 1001 give 2. For
        // an empty list the division gives 0, and max raises it to 1.
        step = std::max(1, (count + 999) / 1000);
        if (pStatus) {
            pStatus->m_progress.SetCounts(BarCounts::Records);
            pStatus->m_progress.SendMessage(PBM_SETRANGE32, 0, count);
            pStatus->m_progress.ShowWindow(SW_SHOW);
        }
    };
    bool bRefused = false;
    const auto visit = [&](const CSRecordView& record) {
        if (record.m_Type == '0') {
            name = NormaliseHeaderName(record.m_Data, m_row);
            if (const std::string box = HeaderRefusalBox(name, m_row); !box.empty()) {
                // pStatus is the caller's own pointer, so this closes the window for the callers
                // too. Every later use of the bar in this method tests it for null.
                pStatus.reset();
                Refuse(box);
                m_owner.ShowStatus(Format("Firmware incompatible to \"%s\"", GetEquipmentName(m_row).c_str()));
                // Kept apart from the result of LayOutImage, so that the return value below is
                // false after a refusal whatever the layout reports for a pass that was stopped.
                bRefused = true;
                return false;
            }
        }
        if (++pending == step && pStatus) {
            pStatus->m_progress.SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(pending));
            pending = 0;
        }
        return true;
    };
    const bool bLaidOut = LayOutImage(list, GetImageBase(m_row), image, visit, begin);
    // Moves the bar by what is left of the last step. With 2500 records and a step of 3, the
    // visits make 833 moves, 2499 in all, and this one adds the last 1.
    if (bLaidOut && pending > 0 && pStatus)
        pStatus->m_progress.SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(pending));
    return bLaidOut && !bRefused;
}

void COpenCommand::Refuse(const std::string& box)
{
    // The owner hears of the refusal only after the box call has returned.
    Desktop().MessageBox(box, "", MB_OK | MB_ICONERROR);
    m_owner.OnRefusalShown();
}

void COpenCommand::RefuseTooLarge(const std::string& shownName, std::unique_ptr<CProgressDlg>& pStatus)
{
    pStatus.reset();
    Refuse(TooLargeBox(shownName));
}

bool COpenCommand::CheckImageBound(int loadResult, const CSRecordList& list, const std::string& shownName,
                                   std::unique_ptr<CProgressDlg>& pStatus)
{
    // Shows nothing when the list fits, so pStatus is still there for IdentifyFirmware to draw its
    // progress on.
    if (WithinImageBound(loadResult, list, m_row))
        return true;
    RefuseTooLarge(shownName, pStatus);
    return false;
}

void COpenCommand::LoadSRecordFile(std::unique_ptr<CProgressDlg>& pStatus, OpenResult& result)
{
    CSRecordList list;
    // The order of the steps below matters. The end record is looked up while the list is whole,
    // since IdentifyFirmware uses the list up, and the bound is checked before any image is laid
    // out. The image is tested last because it is filled only by that layout.
    const int loaded = list.LoadFile(m_strPath);
    if (!list.IsEmpty())
        result.hasEndRecord = list.HasEndRecord();
    // An empty file or a rejected line leaves no record: nothing to load, and the user is told so.
    // Records without a data byte (headers alone) lay out no image: nothing to download.
    if (!CheckImageBound(loaded, list, m_strPath, pStatus) || list.IsEmpty() ||
        !IdentifyFirmware(std::move(list), pStatus, result.image, result.firmwareName) || result.image.empty())
        result.status = kInvalid;
}

void COpenCommand::LoadBinaryFile(std::unique_ptr<CProgressDlg>& pStatus, OpenResult& result)
{
    std::uint32_t magic = 0;
    const BinaryImageResult loaded = LoadBinaryImage(m_strPath, result.image, magic);
    // A file that is too large passes through both tests: the box is shown here, then the status
    // is set below.
    if (loaded == BinaryImageResult::TooLarge)
        RefuseTooLarge(m_strPath, pStatus);
    if (loaded != BinaryImageResult::Loaded) {
        result.status = BinaryImageStatus(loaded);
        return;
    }
    // Set only after a full check, so imageMagic stays unset for an image that was rejected.
    result.imageMagic = magic;
    result.firmwareName = BinaryImageFirmwareName();
}

bool COpenCommand::LoadPackageSRecord(const std::string& entry, std::unique_ptr<CProgressDlg>& pStatus,
                                      OpenResult& result)
{
    CSRecordList list;
    // May throw CFileException, which passes through the package loader up to Run; the workspace
    // is removed there.
    const int loaded = list.LoadFile(entry);
    if (!list.IsEmpty())
        result.hasEndRecord = list.HasEndRecord();
    // The box names the file as it stands in the package.
    const std::string workspace = GetTempFolder() + "/";
    // Strips the workspace from the name: with the workspace "/tmp/w/", the entry "/tmp/w/a.mot"
    // is shown as "a.mot". An entry outside it keeps its full path.
    if (!CheckImageBound(loaded, list, entry.starts_with(workspace) ? entry.substr(workspace.size()) : entry, pStatus))
        return false;
    // An empty list counts as success here, unlike in LoadSRecordFile. The image then stays empty,
    // WriteImageFile writes nothing and ConvertPackageSRecord refuses the package with its own
    // text.
    return list.IsEmpty() || IdentifyFirmware(std::move(list), pStatus, result.image, result.firmwareName);
}

bool COpenCommand::ConvertPackageSRecord(std::vector<std::string>& files, std::size_t i,
                                         std::unique_ptr<CProgressDlg>& pStatus, OpenResult& result)
{
    const std::string entry = files[i];
    if (!LoadPackageSRecord(entry, pStatus, result)) {
        result.status = kInvalid;
        return false;
    }
    // The entry is still in the list at this point and is replaced only once the image has been
    // written. An empty return means that no file was written.
    const std::string written = WriteImageFile(result.image, entry, kPackageImageName);
    if (written.empty()) {
        result.status = kNoPackageImage;
        return false;
    }
    // With the files a.mot and b.bin and i at 0, the list becomes b.bin followed by the written
    // image, so the image is last in the transfer list.
    files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
    files.push_back(written);
    return true;
}

// Unpacks the ".fw" into the workspace, lists it, drops the sister model's files and
// turns the one S-record file into "$FILE125.BIN": the transfer list.
void COpenCommand::LoadPackageFile(std::unique_ptr<CProgressDlg>& pStatus, OpenResult& result)
{
    // Nothing is cleaned up here: Run removes the workspace after any failed package.
    if (!ExtractPackage(m_strPath)) {
        result.status = "Fail on read firmware!";
        return;
    }
    const std::string workspace = GetTempFolder();
    std::vector<std::string> listing;
    ListFiles(workspace, listing);
    std::vector<std::string>& files = result.packageFiles;
    files = PackageFilesFor(m_row, std::move(listing), workspace);

    int nSRecordFiles = 0;
    // The image appended at the end is not examined again: it is never an S-record
    // file, even in a folder whose name holds ".MOT".
    std::size_t nToExamine = files.size();
    for (std::size_t i = 0; i < nToExamine;) {
        // The counter moves only for S-record entries, because the first test ends the condition
        // for the others. The first such entry finds it at 0 and is converted; later ones are
        // counted but stay unread. A package with three of them converts one and is then refused
        // with "Found 3 files".
        if (!IsPackageSRecordEntry(files[i], workspace) || nSRecordFiles++ > 0) {
            ++i;
            continue;
        }
        // ConvertPackageSRecord has set the status by now. Returning at once keeps the count below
        // from overwriting it.
        if (!ConvertPackageSRecord(files, i, pStatus, result))
            return;
        // The entry that moved into position i is the next one examined.
        --nToExamine;
    }
    // Exactly one S-record file gives an empty text, which Run takes as loaded. With none or
    // several the package is refused, even though an image may already have been written.
    result.status = PackageSRecordCountStatus(nSRecordFiles);
}
