#include "app/CDownloaderDlg.h"

#include "app/CDownloadCommand.h"
#include "app/CDownloaderApp.h"
#include "app/COpenCommand.h"
#include "app/CStartCommand.h"
#include "app/Resources.h"
#include "firmware/PackageWorkspace.h"
#include "firmware/Sha256.h"
#include "link/frame/ModbusFrame.h"
#include "platform/CSleepInhibitor.h"
#include "platform/Text.h"

#include <algorithm>
#include <optional>

namespace {
constexpr const char* kWaitingAfterRunMode = "Waiting for the drive to answer after run mode...";
constexpr const char* kStartDeclined =
    "The drive stays in its bootloader (answered No): download again to start it";
constexpr const char* kPortLostInTransfer = "The cable or adapter was lost: the drive stays in its bootloader";
constexpr const char* kPortLost = "The cable or adapter was lost";

// What a download leaves in the second status line; empty: the loaded text stays.
// Why the port failed comes first, then where the drive was left, then what it said
// after run mode.
std::string SecondStatusLine(const DownloadResult& result, EquipmentModel row)
{
    std::string line = result.confirmation.Text();
    if (!result.portDiagnosis.empty())
        line = result.portDiagnosis;
    else if (result.bPortLost)
        line = result.bTransferReached ? kPortLostInTransfer : kPortLost;
    else if (result.runMode == RunModeState::Declined)
        line = kStartDeclined;
    else if (result.bTransferReached && !result.IsSuccess())
        line = DriveLeftText(result, row, false, "brisel-cli start");
    if (const std::string resent = ResentBlocksWarning(result); !resent.empty())
        line += (line.empty() ? "" : "; ") + resent;
    return line;
}

constexpr const char* kCloseDuringDownload =
    "A download is in progress; closing now leaves the drive in its bootloader. Close anyway?";

// Clears a flag when the command ends, whichever way it ends.
class CFlagGuard
{
public:
    // The guard keeps a reference, so the flag must live longer than the guard.
    explicit CFlagGuard(BOOL& flag) : m_flag(flag) { m_flag = TRUE; }
    ~CFlagGuard() { m_flag = FALSE; }
    // A copy would clear the flag at its own end, while the command still runs.
    CFlagGuard(const CFlagGuard&) = delete;
    CFlagGuard& operator=(const CFlagGuard&) = delete;

private:
    BOOL& m_flag;
};
}

CDownloaderDlg::CDownloaderDlg(IDownloaderView& view) : m_view(view)
{
}

// The order matters: the settings supply the model to select, and the list must be filled before
// SelectEquipment, which finds its entry by searching the list's texts. An empty loadSettings is
// allowed and keeps the values already in the application object.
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

// The selection is stored before saveSettings runs, so that the saved profile carries the row
// shown last.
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

// The row is found by the entry's text and not by its index, so the list may show the models in
// another order than the catalogue. An index of -1, for no selection, gives kNoEquipment.
EquipmentModel CDownloaderDlg::ListIndexToRow(int index) const
{
    if (index < 0 || index >= kEquipmentCount)
        return kNoEquipment;
    return FindEquipmentRow(m_view.GetListText(index));
}

// The reverse of ListIndexToRow, again by name; it gives -1 for a row outside the catalogue or a
// name the list does not hold.
int CDownloaderDlg::RowToListIndex(EquipmentModel row) const
{
    if (!IsEquipmentRow(row))
        return -1;
    const std::string name = ::GetEquipmentName(row);
    // The smaller count bounds the search, so it neither reads past the list nor returns an index
    // that ListIndexToRow would reject.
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

// Choosing the model already in force keeps the loaded firmware. Another model drops it, because
// it was tested against the old one. The lookup ignores case, and a text that matches no model
// changes nothing.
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
    // Clearing alone keeps the vector's capacity; this asks for the image's memory to be released
    // too.
    m_FirmwareImage.shrink_to_fit();
    m_view.SetItemText(IDC_LOADED, "");
    m_view.SetItemText(IDC_STATUS, "");
    // Both are reset along with the lines on screen, or the next Download could put back the text
    // of firmware that is no longer loaded.
    m_bConfirmationShown = FALSE;
    m_strLoadedText.clear();
    RemovePackageWorkspace();
    m_PackageFiles.clear();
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
    OpenPath(path);
}

void CDownloaderDlg::OpenPath(const std::string& path)
{
    if (m_bBusy || m_bCommandRunning)
        return;
    CDownloaderApp& app = theApp();
    app.m_nEquipment = GetSelectedEquipment();
    app.m_strLastPath = path;

    m_view.Invalidate();
    m_view.BeginWaitCursor();
    OnFileClose();
    OpenResult result = COpenCommand(app.m_nEquipment, path, this).Run();
    // A file without a header record does not inherit the name of the one before.
    m_FirmwareName = result.firmwareName;
    if (result.imageMagic)
        m_ImageMagic = *result.imageMagic;
    if (result.IsLoaded()) {
        m_FirmwareImage = std::move(result.image);
        m_PackageFiles = std::move(result.packageFiles);
        SetFileNameText(path);
        EnableDownload(TRUE);
        m_view.SetItemText(IDC_STATUS, result.status);
        m_strLoadedText = result.LoadedText();
        m_view.SetItemText(IDC_LOADED, m_strLoadedText);
        m_firmwareFile = app.m_strRecordFile.empty() ? RecordedFirmwareFile{.path = path, .hasEndRecord = result.hasEndRecord}
                                                     : DescribeFirmwareFile(path, result);
    } else {
        OnFileClose();
        if (result.outcome != OpenOutcome::FileError)
            m_view.SetItemText(IDC_STATUS, result.status);
    }
    m_view.EndWaitCursor();
}

void CDownloaderDlg::OnDownload()
{
    if (m_bCommandRunning || m_bBusy)
        return;
    CDownloaderApp& app = theApp();
    // A record file that would hold the open or take the lines elsewhere, or one a
    // station that must record every download cannot write, is said before anything
    // is sent to the drive, and no download starts.
    const std::string refused =
        m_FirmwareImage.empty() ? std::string() : CheckRecordTarget(app.m_strRecordFile, app.m_bRecordRequired);
    if (!refused.empty()) {
        Desktop().MessageBox(refused, "", MB_OK | MB_ICONERROR);
        return;
    }
    DownloadSettings settings;
    settings.row = GetSelectedEquipment();
    settings.comm = app.m_comm;
    settings.pOwnerWnd = m_view.GetOwnerWindow();
    const FirmwareRef firmware{m_FirmwareImage, m_FirmwareName, m_ImageMagic, m_PackageFiles};
    CDownloadCommand command(settings, firmware, this);
    // With nothing loaded the command only says so, and nothing of the last run changes.
    std::optional<CFlagGuard> running;
    std::optional<CSleepInhibitor> awake;
    if (!m_FirmwareImage.empty()) {
        running.emplace(m_bCommandRunning);
        awake.emplace();
        m_bTransferReached = FALSE;
        app.m_nEquipment = settings.row;
        if (m_bConfirmationShown) {
            m_view.SetItemText(IDC_LOADED, m_strLoadedText);
            m_bConfirmationShown = FALSE;
        }
    }
    const DownloadResult result = command.Run();
    // The drive is done with; a box about the record must not keep the machine up.
    awake.reset();
    if (result.outcome == DownloadOutcome::NotLoaded)
        return;
    app.m_bDriveIdFirmware = result.bDriveIdFirmware ? 1 : 0;
    m_bTransferReached = result.bTransferReached ? TRUE : FALSE;
    // The status line keeps the command's own text; the second line says why the port
    // failed, where the drive was left, or what it said after run mode, with the
    // warning that tells the technician to download again when a block may have
    // been taken twice.
    if (const std::string second = SecondStatusLine(result, settings.row); !second.empty()) {
        m_view.SetItemText(IDC_LOADED, second);
        m_bConfirmationShown = TRUE;
    }
    m_view.SetItemText(IDC_STATUS, result.status);
    if (!app.m_strRecordFile.empty()) {
        if (m_firmwareFile.sha256.empty()) {
            m_firmwareFile = DescribeFirmwareFile(m_firmwareFile.path, m_firmwareFile);
            m_firmwareFile.imageSha256 = Sha256Hex(m_FirmwareImage.data(), m_FirmwareImage.size());
            m_firmwareFile.imageCrc16 = CalcCrc16(m_FirmwareImage.data(), static_cast<int>(m_FirmwareImage.size()));
        }
        std::string error;
        const CDownloadRecord record(ReportOfSettings(settings, firmware, m_firmwareFile, result));
        if (!record.AppendTo(app.m_strRecordFile, error))
            Desktop().MessageBox(RecordFailureText(app.m_strRecordFile, error), "", MB_OK | MB_ICONWARNING);
    }
}

BOOL CDownloaderDlg::ConfirmClose()
{
    // Before the transfer stage nothing has been written: the drive still runs
    // its application, and the close needs no question. Once it was started, the
    // wait for its answer abandons nothing either.
    if (!m_bBusy || m_bConfirming)
        return TRUE;
    // Enter (a close by signal, a key held down) must not abandon a half-written drive.
    return Desktop().MessageBox(kCloseDuringDownload, "", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES
               ? TRUE
               : FALSE;
}

void CDownloaderDlg::OnConfirmationStage()
{
    m_bConfirming = TRUE;
    m_view.SetItemText(IDC_LOADED, kWaitingAfterRunMode);
    m_bConfirmationShown = TRUE;
}

void CDownloaderDlg::OnRefusalShown()
{
    m_view.SetFocus();
}

void CDownloaderDlg::ShowStatus(const std::string& text)
{
    m_view.SetItemText(IDC_STATUS, text);
}

void CDownloaderDlg::OnTransferStage(bool bRunning)
{
    if (bRunning) {
        // Busy first: the buttons' change brings the menu commands in line with it.
        m_bBusy = TRUE;
        EnableButtons(FALSE);
        m_bTransferReached = TRUE;
    } else {
        // The wait after run mode ends with the stage; the command's result then
        // says what the drive answered.
        if (m_bConfirming) {
            m_bConfirming = FALSE;
            m_view.SetItemText(IDC_LOADED, m_strLoadedText);
        }
        m_bBusy = FALSE;
        EnableButtons(TRUE);
    }
}
