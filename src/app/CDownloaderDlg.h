#pragma once
// The main window's logic: the loaded firmware, the Equipment list kept in step with
// the selected model, and the commands of the window. Open and Download are command
// objects (COpenCommand, CDownloadCommand) it runs and whose results it keeps. It
// sees its window only through IDownloaderView, so it runs the same under wx and in
// the tests.

#include "app/CDownloadRecord.h"
#include "app/ICommandOwner.h"
#include "app/IDownloaderView.h"
#include "catalogue/Catalogue.h"
#include "platform/Win32Defs.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CDownloaderDlg : private ICommandOwner
{
public:
    explicit CDownloaderDlg(IDownloaderView& view);
    virtual ~CDownloaderDlg() = default;

    // Window start: empties the firmware state, loads the settings (loadSettings is
    // the profile step, theApp().LoadProfileSettings() in the programs), fills the
    // Equipment list and selects the model in force.
    BOOL OnInitDialog(const std::function<void()>& loadSettings);
    // Window end: Close, the selected row into m_nEquipment, then saveSettings.
    void OnDestroy(const std::function<void()>& saveSettings);

    void OnFileOpen();
    // The Open command on a path given without the file dialog; the path becomes
    // the last path as a chosen one does.
    void OpenPath(const std::string& path);
    void OnFileClose();
    void OnDownload();
    // A Download runs: every other command of the window is to be ignored.
    BOOL IsCommandRunning() const { return m_bCommandRunning; }
    // A close request: while a transfer writes into the drive the user is asked
    // first (No is the default answer). TRUE when the close may go ahead.
    BOOL ConfirmClose();
    // Selection change of the Equipment list.
    void OnSelchangeEquipment();

    // Catalogue name of the selected model, "Undefined" when none.
    std::string GetEquipmentName() const;

    void SetFileNameText(const std::string& text);
    void EnableDownload(BOOL bEnable);
    void EnableButtons(BOOL bEnable);
    EquipmentModel GetSelectedEquipment() const;
    void SelectEquipment(EquipmentModel row);
    EquipmentModel ListIndexToRow(int index) const;
    int RowToListIndex(EquipmentModel row) const;

    BOOL m_bBusy = FALSE;
    // The last Download command reached its transfer stage: the drive may be in its
    // bootloader since.
    BOOL m_bTransferReached = FALSE;
    std::vector<BYTE> m_FirmwareImage;
    std::string m_FirmwareName;
    std::uint32_t m_ImageMagic = 0;
    std::vector<std::string> m_PackageFiles;

private:
    // What the commands tell their window while they run.
    void OnRefusalShown() override;
    void ShowStatus(const std::string& text) override;
    void OnTransferStage(bool bRunning) override;
    void OnConfirmationStage() override;

    // The loaded file, as a download record names it (described at Open while
    // records are kept).
    RecordedFirmwareFile m_firmwareFile;
    // The second status line shows what the drive said after run mode instead of
    // m_strLoadedText, until the next Download or Open.
    BOOL m_bConfirmationShown = FALSE;
    std::string m_strLoadedText;
    IDownloaderView& m_view;
    // Set for the whole Download command, the drive checks included.
    BOOL m_bCommandRunning = FALSE;
    // The drive has been started and the command waits for it to answer: a close
    // abandons nothing.
    BOOL m_bConfirming = FALSE;
};
