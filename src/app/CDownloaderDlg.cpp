#include "app/CDownloaderDlg.h"

#include "app/CDownloaderApp.h"
#include "app/Resources.h"
#include "firmware/BinaryImage.h"
#include "firmware/CFileException.h"
#include "firmware/CSRecordList.h"
#include "firmware/FirmwareIdentification.h"
#include "firmware/ImageLayout.h"
#include "firmware/MemoryAdvice.h"
#include "firmware/PackageWorkspace.h"

#include <algorithm>
#include <cstdio>

namespace {
std::string Format(const char* format, const std::string& a, const std::string& b = {})
{
    const int n = std::snprintf(nullptr, 0, format, a.c_str(), b.c_str());
    std::string text(static_cast<std::size_t>(n), '\0');
    std::snprintf(text.data(), text.size() + 1, format, a.c_str(), b.c_str());
    return text;
}

constexpr const char* kRevisionRefused =
    "ATENTION: \t\t\t\t\t\t\t\t\nThis file is a firmware of \"%s\" \t\t\t\t\t\t\t\t\n"
    "but the hardware revision is not compatible. \t\t\t\t\t\t\t\t\n\nDownload of this firmware is not allowed!";
constexpr const char* kModelRefused =
    "ATENTION: \t\t\t\t\t\t\t\t\nThis file is a firmware of \"%s\" \t\t\t\t\t\t\t\t\n"
    "and the equipment is configurated to \"%s\". \t\t\t\t\t\t\t\t\n\nDownload of this firmware is not allowed!";
constexpr const char* kTooLarge = "%s is larger than 16 MiB.";
}

CDownloaderDlg::CDownloaderDlg(IDownloaderView& view) : m_view(view)
{
}

BOOL CDownloaderDlg::OnInitDialog(const std::function<void()>& loadSettings)
{
    OnFileClose();
    if (loadSettings)
        loadSettings();
    for (EquipmentModel row = 0; row < kEquipmentCount; ++row)
        m_view.AddListString(::GetEquipmentName(row));
    SelectEquipment(theApp().m_nEquipment);
    EnableDownload(FALSE);
    return TRUE;
}

void CDownloaderDlg::OnDestroy(const std::function<void()>& saveSettings)
{
    OnFileClose();
    theApp().m_nEquipment = GetSelectedEquipment();
    if (saveSettings)
        saveSettings();
}

std::string CDownloaderDlg::GetEquipmentName() const
{
    return ::GetEquipmentName(theApp().m_nEquipment);
}

void CDownloaderDlg::SetFileNameText(const std::string& text)
{
    m_view.SetItemText(IDC_FILENAME, text);
}

void CDownloaderDlg::EnableDownload(BOOL bEnable)
{
    m_view.EnableItem(IDC_DOWNLOAD, bEnable != FALSE);
}

void CDownloaderDlg::EnableButtons(BOOL bEnable)
{
    m_view.EnableItem(IDC_OPEN, bEnable != FALSE);
    m_view.EnableItem(IDC_DOWNLOAD, bEnable != FALSE);
}

EquipmentModel CDownloaderDlg::ListIndexToRow(int index) const
{
    if (index < 0 || index >= kEquipmentCount)
        return kNoEquipment;
    return FindEquipmentRow(m_view.GetListText(index));
}

int CDownloaderDlg::RowToListIndex(EquipmentModel row) const
{
    if (!IsEquipmentRow(row))
        return -1;
    const std::string name = ::GetEquipmentName(row);
    const int count = std::min(m_view.GetListCount(), static_cast<int>(kEquipmentCount));
    for (int index = 0; index < count; ++index)
        if (m_view.GetListText(index) == name)
            return index;
    return -1;
}

EquipmentModel CDownloaderDlg::GetSelectedEquipment() const
{
    return ListIndexToRow(m_view.GetListSelection());
}

void CDownloaderDlg::SelectEquipment(EquipmentModel row)
{
    m_view.SetListSelection(RowToListIndex(row));
}

void CDownloaderDlg::OnSelchangeEquipment()
{
    if (m_bCommandRunning)
        return;
    const EquipmentModel row = FindEquipmentRowNoCase(m_view.GetListText(m_view.GetListSelection()));
    if (row == kNoEquipment)
        return;
    if (row != theApp().m_nEquipment) {
        theApp().m_nEquipment = row;
        OnFileClose();
    }
}

void CDownloaderDlg::OnFileClose()
{
    // A download reads the loaded firmware until it ends.
    if (m_bCommandRunning)
        return;
    SetFileNameText("");
    EnableDownload(FALSE);
    m_FirmwareImage.clear();
    m_FirmwareImage.shrink_to_fit();
    m_view.SetItemText(IDC_LOADED, "");
    m_view.SetItemText(IDC_STATUS, "");
    RemovePackageWorkspace();
    m_PackageFiles.clear();
}

BOOL CDownloaderDlg::IdentifyFirmware(CSRecordList&& list, std::unique_ptr<CProgressDlg>& pStatus)
{
    const EquipmentModel row = theApp().m_nEquipment;
    const std::uint32_t base = GetImageBase(row);

    // Measured first, so a record at a very high address never takes the memory.
    const std::uint64_t size = MeasureImage(list, base);
    m_FirmwareImage.clear();
    if (size > kMaxFirmwareImageSize) {
        list.RemoveAll();
        return FALSE;
    }

    const int count = list.GetSize();
    if (pStatus) {
        pStatus->m_progress.SendMessage(PBM_SETRANGE32, 0, count);
        pStatus->m_progress.ShowWindow(SW_SHOW);
    }
    // No message is pumped during the pass, so the bar is never drawn in between:
    // it is advanced in steps of a thousandth of the range, not once per record,
    // and still ends exactly at the number of records.
    const int step = std::max(1, (count + 999) / 1000);
    int pending = 0;
    m_FirmwareImage.reserve(static_cast<std::size_t>(size));
    AdviseLargeBuffer(m_FirmwareImage.data(), m_FirmwareImage.capacity());
    std::uint32_t cursor = base;
    bool bAccepted = true;
    list.Drain([&](const CSRecordView& record) {
        if (record.m_Type == '0') {
            m_FirmwareName = NormaliseHeaderName(record.m_Data, row);
            const HeaderVerdict verdict = TestHeaderName(m_FirmwareName, row);
            if (verdict != HeaderVerdict::Accepted) {
                pStatus.reset();
                const std::string selected = GetEquipmentName();
                const std::string text = verdict == HeaderVerdict::RevisionMismatch
                                             ? Format(kRevisionRefused, m_FirmwareName)
                                             : Format(kModelRefused, m_FirmwareName, selected);
                Desktop().MessageBox(text, "", MB_OK | MB_ICONERROR);
                m_view.SetFocus();
                m_view.SetItemText(IDC_STATUS, Format("Firmware incompatible to \"%s\"", selected));
                bAccepted = false;
                return false;
            }
        } else if (IsDataRecord(record.m_Type)) {
            AppendToImage(m_FirmwareImage, cursor, record);
        }
        if (++pending == step && pStatus) {
            pStatus->m_progress.SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(pending));
            pending = 0;
        }
        return true;
    });
    if (bAccepted && pending > 0 && pStatus)
        pStatus->m_progress.SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(pending));
    return bAccepted ? TRUE : FALSE;
}

void CDownloaderDlg::RefuseTooLarge(const std::string& shownName, std::unique_ptr<CProgressDlg>& pStatus)
{
    pStatus.reset();
    Desktop().MessageBox(Format(kTooLarge, shownName), "", MB_OK | MB_ICONERROR);
    m_view.SetFocus();
}

BOOL CDownloaderDlg::CheckImageBound(int loadResult, const CSRecordList& list, const std::string& shownName,
                                     std::unique_ptr<CProgressDlg>& pStatus)
{
    if (loadResult != kRecordTooLarge &&
        MeasureImage(list, GetImageBase(theApp().m_nEquipment)) <= kMaxFirmwareImageSize)
        return TRUE;
    RefuseTooLarge(shownName, pStatus);
    return FALSE;
}

void CDownloaderDlg::LoadSRecordFile(const std::string& path, std::unique_ptr<CProgressDlg>& pStatus,
                                     std::string& status, bool& bFailed)
{
    CSRecordList list;
    if (!CheckImageBound(list.LoadFile(path), list, path, pStatus)) {
        status = "Invalid firmware!";
        bFailed = true;
        return;
    }
    if (list.IsEmpty()) {
        // An empty file or a rejected line: nothing to load, and the user is told so.
        status = "Invalid firmware!";
        bFailed = true;
        return;
    }
    SetFileNameText(path);
    // Records without a data byte (headers alone) lay out no image: nothing to download.
    if (IdentifyFirmware(std::move(list), pStatus) && !m_FirmwareImage.empty()) {
        EnableDownload(TRUE);
    } else {
        OnFileClose();
        status = "Invalid firmware!";
        bFailed = true;
    }
}

void CDownloaderDlg::LoadBinaryFile(const std::string& path, std::unique_ptr<CProgressDlg>& pStatus,
                                    std::string& status, bool& bFailed)
{
    std::vector<BYTE> image;
    std::uint32_t magic = 0;
    switch (LoadBinaryImage(path, image, magic)) {
    case BinaryImageResult::TooLarge:
        RefuseTooLarge(path, pStatus);
        status = "Invalid firmware!";
        bFailed = true;
        return;
    case BinaryImageResult::BadCrc:
        OnFileClose();
        status = "Invalid CRC!";
        bFailed = true;
        return;
    case BinaryImageResult::BadMagic:
        OnFileClose();
        status = "This file is not a firmware of DLE07!";
        bFailed = true;
        return;
    case BinaryImageResult::Loaded:
        break;
    }
    m_ImageMagic = magic;
    m_FirmwareImage = std::move(image);
    m_FirmwareName = ::GetEquipmentName(Equipment::DLE07);
    SetFileNameText(path);
    EnableDownload(TRUE);
}

void CDownloaderDlg::OnFileOpen()
{
    if (m_bBusy || m_bCommandRunning)
        return;
    CDownloaderApp& app = theApp();
    app.m_nEquipment = GetSelectedEquipment();
    const FirmwareKind kind = GetFirmwareKind(app.m_nEquipment);

    std::string path;
    if (!m_view.AskOpenFileName(GetFileFilter(kind), GetDefaultExtension(kind), app.m_strLastPath, path))
        return;
    app.m_strLastPath = path;

    m_view.Invalidate();
    m_view.BeginWaitCursor();
    OnFileClose();
    // A file without a header record must not inherit the name of the one before.
    m_FirmwareName.clear();

    auto pStatus = std::make_unique<CProgressDlg>(nullptr);
    pStatus->m_progress.ShowWindow(SW_HIDE);
    pStatus->m_text.SetWindowText("Loading firmware ...");

    std::string status;
    bool bFailed = false;
    try {
        switch (kind) {
        case FirmwareKind::Binary:
            LoadBinaryFile(path, pStatus, status, bFailed);
            break;
        case FirmwareKind::Package:
            LoadPackageFile(path, pStatus, status, bFailed);
            break;
        case FirmwareKind::SRecord:
            LoadSRecordFile(path, pStatus, status, bFailed);
            break;
        }
    } catch (const CFileException& e) {
        // The command ends here with the file's own message; nothing stays loaded.
        OnFileClose();
        pStatus.reset();
        Desktop().MessageBox(e.what(), "", MB_OK | MB_ICONEXCLAMATION);
        m_view.EndWaitCursor();
        return;
    }

    if (!status.empty())
        m_PackageFiles.clear();
    else
        status = "Ready to download!";
    m_view.SetItemText(IDC_STATUS, status);
    if (!bFailed)
        m_view.SetItemText(IDC_LOADED,
                           m_FirmwareName.empty() ? std::string() : Format("Firmware loaded to \"%s\"", m_FirmwareName));

    pStatus.reset();
    m_view.EndWaitCursor();
}
