#pragma once
// The main window's logic: the loaded firmware, the Open and Close commands, the
// Equipment list kept in step with the selected model. It sees its window only
// through IDownloaderView, so it runs the same under wx, the CLI and the tests.

#include "app/IDownloaderView.h"
#include "catalogue/Catalogue.h"
#include "platform/CProgressDlg.h"
#include "platform/Win32Defs.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CModbusLink;
class CSRecordList;

class CDownloaderDlg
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
    void OnFileClose();
    // The Download command (DownloadCommand.cpp).
    void OnDownload();
    // Why the last Download could not use its port (the device and what failed: the
    // reason it did not open, with what helps, or the line setting it refused); empty
    // when the port was not what failed.
    const std::string& GetPortDiagnosis() const { return m_strPortDiagnosis; }
    // A Download runs: every other command of the window is to be ignored.
    BOOL IsCommandRunning() const { return m_bCommandRunning; }
    // A close request: while a transfer writes into the drive the user is asked
    // first. TRUE when the close may go ahead (DownloadCommand.cpp).
    BOOL ConfirmClose();
    // Selection change of the Equipment list.
    void OnSelchangeEquipment();

    // Lays the records into m_FirmwareImage and tests every header record against
    // the selected model. FALSE after a refusal, already reported by a box (the
    // Status window is then gone), or, with nothing shown, when the image would
    // exceed kMaxFirmwareImageSize. The list is used up: each record's memory is
    // given back once it is in the image, so a large file is never held twice.
    BOOL IdentifyFirmware(CSRecordList&& list, std::unique_ptr<CProgressDlg>& pStatus);
    // Reads a package's S-record file and identifies it; TRUE without loading
    // anything when the file yields no record, FALSE after a refusal, also for
    // size (CDownloaderDlgPackage.cpp).
    BOOL LoadPackageSRecord(const std::string& path, std::unique_ptr<CProgressDlg>& pStatus);
    // Catalogue name of the selected model, "Undefined" when none.
    std::string GetEquipmentName() const;

    void SetFileNameText(const std::string& text);
    void EnableDownload(BOOL bEnable);
    void EnableButtons(BOOL bEnable);
    EquipmentModel GetSelectedEquipment() const;
    void SelectEquipment(EquipmentModel row);
    EquipmentModel ListIndexToRow(int index) const;
    int RowToListIndex(EquipmentModel row) const;

    IDownloaderView& GetView() { return m_view; }

    BOOL m_bBusy = FALSE;
    // The last Download command reached its transfer stage: the drive may be in its
    // bootloader since.
    BOOL m_bTransferReached = FALSE;
    std::vector<BYTE> m_FirmwareImage;
    std::string m_FirmwareName;
    std::uint32_t m_ImageMagic = 0;
    std::vector<std::string> m_PackageFiles;

private:
    std::string m_strPortDiagnosis;
    // The loaders of OnFileOpen by file kind; each sets status and bFailed on failure.
    void LoadSRecordFile(const std::string& path, std::unique_ptr<CProgressDlg>& pStatus,
                         std::string& status, bool& bFailed);
    void LoadBinaryFile(const std::string& path, std::unique_ptr<CProgressDlg>& pStatus, std::string& status,
                        bool& bFailed);
    // FALSE, after telling the user with a box, when a read list (loadResult of
    // CSRecordList::Load) holds or lays out more than kMaxFirmwareImageSize; the
    // Status window is then gone. shownName names the file in the box.
    BOOL CheckImageBound(int loadResult, const CSRecordList& list, const std::string& shownName,
                         std::unique_ptr<CProgressDlg>& pStatus);
    void RefuseTooLarge(const std::string& shownName, std::unique_ptr<CProgressDlg>& pStatus);
    void LoadPackageFile(const std::string& path, std::unique_ptr<CProgressDlg>& pStatus,
                         std::string& status, bool& bFailed);

    // Stages of OnDownload; each returns false when it ends the run.
    bool CheckConnectedDrive(CModbusLink& link, EquipmentModel row, const std::string& selected,
                             const std::string& expected, std::string& result);
    bool CheckFirmwareVersion(CModbusLink& link);
    bool TransferPackage(CModbusLink& link, std::string& result);

    IDownloaderView& m_view;
    // Set for the whole Download command, the drive checks included.
    BOOL m_bCommandRunning = FALSE;
};
