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
}

std::string OpenResult::LoadedText() const
{
    if (!IsLoaded() || firmwareName.empty())
        return {};
    return Format("Firmware loaded to \"%s\"", firmwareName.c_str());
}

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
        pStatus.reset();
        Desktop().MessageBox(e.what(), "", MB_OK | MB_ICONEXCLAMATION);
    }
    if (result.outcome != OpenOutcome::FileError && result.status.empty()) {
        result.outcome = OpenOutcome::Loaded;
        result.status = "Ready to download!";
    }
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
            const HeaderVerdict verdict = TestHeaderName(name, m_row);
            if (verdict != HeaderVerdict::Accepted) {
                pStatus.reset();
                const std::string selected = GetEquipmentName(m_row);
                Refuse(verdict == HeaderVerdict::RevisionMismatch
                           ? Format(kRevisionRefused, name.c_str())
                           : Format(kModelRefused, name.c_str(), selected.c_str()));
                m_owner.ShowStatus(Format("Firmware incompatible to \"%s\"", selected.c_str()));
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
    if (bLaidOut && pending > 0 && pStatus)
        pStatus->m_progress.SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(pending));
    return bLaidOut && !bRefused;
}

void COpenCommand::Refuse(const std::string& box)
{
    Desktop().MessageBox(box, "", MB_OK | MB_ICONERROR);
    m_owner.OnRefusalShown();
}

void COpenCommand::RefuseTooLarge(const std::string& shownName, std::unique_ptr<CProgressDlg>& pStatus)
{
    pStatus.reset();
    Refuse(Format(kTooLarge, ShownFirmwarePath(shownName).c_str()));
}

bool COpenCommand::CheckImageBound(int loadResult, const CSRecordList& list, const std::string& shownName,
                                   std::unique_ptr<CProgressDlg>& pStatus)
{
    if (loadResult != kRecordTooLarge && MeasureImage(list, GetImageBase(m_row)) <= kMaxFirmwareImageSize)
        return true;
    RefuseTooLarge(shownName, pStatus);
    return false;
}

void COpenCommand::LoadSRecordFile(std::unique_ptr<CProgressDlg>& pStatus, OpenResult& result)
{
    CSRecordList list;
    // An empty file or a rejected line leaves no record: nothing to load, and the user is told so.
    // Records without a data byte (headers alone) lay out no image: nothing to download.
    if (!CheckImageBound(list.LoadFile(m_strPath), list, m_strPath, pStatus) || list.IsEmpty() ||
        !IdentifyFirmware(std::move(list), pStatus, result.image, result.firmwareName) || result.image.empty())
        result.status = kInvalid;
}

void COpenCommand::LoadBinaryFile(std::unique_ptr<CProgressDlg>& pStatus, OpenResult& result)
{
    std::uint32_t magic = 0;
    switch (LoadBinaryImage(m_strPath, result.image, magic)) {
    case BinaryImageResult::TooLarge:
        RefuseTooLarge(m_strPath, pStatus);
        result.status = kInvalid;
        return;
    case BinaryImageResult::BadCrc:
        result.status = "Invalid CRC!";
        return;
    case BinaryImageResult::BadMagic:
        result.status = "This file is not a firmware of DLE07!";
        return;
    case BinaryImageResult::Loaded:
        break;
    }
    result.imageMagic = magic;
    result.firmwareName = GetEquipmentName(Equipment::DLE07);
}

bool COpenCommand::LoadPackageSRecord(const std::string& entry, std::unique_ptr<CProgressDlg>& pStatus,
                                      OpenResult& result)
{
    CSRecordList list;
    const int loaded = list.LoadFile(entry);
    // The box names the file as it stands in the package.
    const std::string workspace = GetTempFolder() + "/";
    if (!CheckImageBound(loaded, list, entry.starts_with(workspace) ? entry.substr(workspace.size()) : entry, pStatus))
        return false;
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
    const std::string written = WriteImageFile(result.image, entry, kPackageImageName);
    if (written.empty()) {
        result.status = "Fail on binary firmware!";
        return false;
    }
    files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
    files.push_back(written);
    return true;
}

// Unpacks the ".fw" into the workspace, lists it, drops the sister model's files and
// turns the one S-record file into "$FILE125.BIN": the transfer list.
void COpenCommand::LoadPackageFile(std::unique_ptr<CProgressDlg>& pStatus, OpenResult& result)
{
    if (!ExtractPackage(m_strPath)) {
        result.status = "Fail on read firmware!";
        return;
    }
    const std::string workspace = GetTempFolder();
    std::vector<std::string>& files = result.packageFiles;
    ListFiles(workspace, files);
    const EquipmentModel sister = IsEquipmentRow(m_row) ? GetEquipmentRow(m_row).nPackageSisterRow : kNoEquipment;
    if (IsEquipmentRow(sister))
        DropSisterModelFiles(files, workspace, GetEquipmentName(sister));

    int nSRecordFiles = 0;
    // The image appended at the end is not examined again: it is never an S-record
    // file, even in a folder whose name holds ".MOT".
    std::size_t nToExamine = files.size();
    for (std::size_t i = 0; i < nToExamine;) {
        if (!IsPackageSRecordEntry(files[i], workspace) || nSRecordFiles++ > 0) {
            ++i;
            continue;
        }
        if (!ConvertPackageSRecord(files, i, pStatus, result))
            return;
        // The entry that moved into position i is the next one examined.
        --nToExamine;
    }
    if (nSRecordFiles == 1)
        return;
    result.status = nSRecordFiles > 0 ? Format("Invalid firmware! Found %d files .mot.", nSRecordFiles)
                                      : std::string("Invalid firmware! File .mot not found");
}
