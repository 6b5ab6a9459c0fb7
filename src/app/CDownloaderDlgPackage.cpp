// The package branch of the Open command: unpack the ".fw" into the workspace,
// list it, drop the sister model's files, turn the one S-record file into
// "$FILE125.BIN" and leave the transfer list in m_PackageFiles.
// Kept apart from CDownloaderDlg.cpp because the package workspace is its own
// concern; both files implement the one class.

#include "app/CDownloaderDlg.h"

#include "app/CDownloaderApp.h"
#include "firmware/CSRecordList.h"
#include "firmware/PackageWorkspace.h"

#include <cstdio>
#include <utility>

BOOL CDownloaderDlg::LoadPackageSRecord(const std::string& path, std::unique_ptr<CProgressDlg>& pStatus)
{
    CSRecordList list;
    const int result = list.LoadFile(path);
    // The box names the file as it stands in the package.
    const std::string workspace = GetTempFolder() + "/";
    if (!CheckImageBound(result, list, path.starts_with(workspace) ? path.substr(workspace.size()) : path, pStatus))
        return FALSE;
    if (list.IsEmpty())
        return TRUE;
    SetFileNameText(path);
    if (!IdentifyFirmware(std::move(list), pStatus))
        return FALSE;
    EnableDownload(TRUE);
    return TRUE;
}

void CDownloaderDlg::LoadPackageFile(const std::string& path, std::unique_ptr<CProgressDlg>& pStatus,
                                     std::string& status, bool& bFailed)
{
    if (!ExtractPackage(path)) {
        OnFileClose();
        status = "Fail on read firmware!";
        bFailed = true;
        return;
    }

    const std::string workspace = GetTempFolder();
    ListFiles(workspace, m_PackageFiles);
    const EquipmentModel sister = GetEquipmentRow(theApp().m_nEquipment).nPackageSisterRow;
    if (IsEquipmentRow(sister))
        DropSisterModelFiles(m_PackageFiles, workspace, ::GetEquipmentName(sister));

    int nSRecordFiles = 0;
    // The image appended at the end is not examined again: it is never an S-record
    // file, even in a folder whose name holds ".MOT".
    std::size_t nToExamine = m_PackageFiles.size();
    for (std::size_t i = 0; i < nToExamine;) {
        if (!IsPackageSRecordEntry(m_PackageFiles[i], workspace)) {
            ++i;
            continue;
        }
        if (nSRecordFiles++ > 0) {
            ++i;
            continue;
        }
        const std::string entry = m_PackageFiles[i];
        if (!LoadPackageSRecord(entry, pStatus)) {
            status = "Invalid firmware!";
            break;
        }
        const std::string written = WriteImageFile(m_FirmwareImage, entry, kPackageImageName);
        if (written.empty()) {
            status = "Fail on binary firmware!";
            break;
        }
        // The entry that moves into position i is the next one examined.
        m_PackageFiles.erase(m_PackageFiles.begin() + static_cast<std::ptrdiff_t>(i));
        m_PackageFiles.push_back(written);
        --nToExamine;
        SetFileNameText(path);
    }
    if (status.empty() && nSRecordFiles == 1)
        return;

    OnFileClose();
    if (status.empty()) {
        if (nSRecordFiles > 0) {
            char text[64];
            std::snprintf(text, sizeof text, "Invalid firmware! Found %d files .mot.", nSRecordFiles);
            status = text;
        } else {
            status = "Invalid firmware! File .mot not found";
        }
    }
    bFailed = true;
    RemovePackageWorkspace();
    m_PackageFiles.clear();
}
