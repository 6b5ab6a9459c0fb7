#pragma once
// The station window, "Brisel Station": draws what CStationDlg decides, one row of
// controls per port, and passes every command to it. What the port threads tell
// arrives as queued events (CallAfter); nothing here waits for a download.

#include "app/CStationDlg.h"
#include "app/IStationView.h"
#include "gui/CShutdownReason.h"
#include "platform/IDesktop.h"

#include <wx/frame.h>
#include <wx/timer.h>

#include <optional>
#include <vector>

class CWxDesktop;
struct WindowArguments;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxComboBox;
class wxFlexGridSizer;
class wxGauge;
class wxScrolledWindow;
class wxStaticText;
class wxTextCtrl;

class CStationFrame : public wxFrame, public CWnd, public IStationView
{
public:
    // Loads its rows and settings from the profile (theApp().m_station).
    explicit CStationFrame(CWxDesktop& desktop);
    ~CStationFrame() override;

    // IStationView
    void ShowRows(const std::vector<StationRow>& rows) override;
    void ShowRow(std::size_t index, const StationRow& row) override;
    void ShowCounters(const StationCounters& counters) override;
    void ShowStatus(const std::string& text) override;
    void ShowCommands(const StationCommands& commands) override;
    void PostToWindow(std::function<void()> task) override;
    void CloseWindow() override;
    CWnd* GetOwnerWindow() override { return this; }

    CStationDlg& Logic() { return m_dlg; }

    // The controls of a row (tests and screenshots).
    struct RowControls
    {
        wxStaticText* port = nullptr;
        wxStaticText* device = nullptr;  // what the port stands for, below its name
        wxTextCtrl* label = nullptr;
        wxStaticText* state = nullptr;
        wxGauge* bar = nullptr;
        wxStaticText* bytes = nullptr;
        wxStaticText* before = nullptr;
        wxStaticText* after = nullptr;
        wxStaticText* seconds = nullptr;
        wxStaticText* status = nullptr;
    };
    const std::vector<RowControls>& GetRowControls() const { return m_rowControls; }
    wxButton* GetStartAll() const { return m_pStartAll; }
    wxButton* GetStartFailed() const { return m_pStartFailed; }
    wxButton* GetStop() const { return m_pStop; }
    wxButton* GetAddPort() const { return m_pAddPort; }
    wxButton* GetRemovePort() const { return m_pRemovePort; }
    wxComboBox* GetPortName() const { return m_pPortName; }
    wxCheckBox* GetStartDrives() const { return m_pStartDrives; }
    wxCheckBox* GetStartWhenAnswers() const { return m_pStartWhenAnswers; }
    wxStaticText* GetCounters() const { return m_pCounters; }
    wxStaticText* GetStatusText() const { return m_pStatus; }
    wxTextCtrl* GetFirmwareText() const { return m_pFirmware; }
    wxTextCtrl* GetRecordText() const { return m_pRecord; }
    // The row Remove port takes: the one whose label was last in focus, else the last.
    std::size_t GetCurrentRow() const;

private:
    void BuildControls();
    wxSizer* BuildChoices(wxWindow* parent);
    wxSizer* BuildButtons(wxWindow* parent);
    void AddRowControls(std::size_t index, const StationRow& row);
    void BindCommands();
    void OnChooseFirmware();
    void OnChooseRecord();
    void OnAddPort();
    void OnRemovePort();
    void OnLabelEnter(std::size_t index);
    void OnClose(wxCloseEvent& event);
    // While a run goes on, the end of the session is refused.
    void OnQueryEndSession(wxCloseEvent& event);
    void SaveSettings();

    CWxDesktop& m_desktop;
    CStationDlg m_dlg;
    wxChoice* m_pModel = nullptr;
    wxTextCtrl* m_pFirmware = nullptr;
    wxButton* m_pChooseFirmware = nullptr;
    wxTextCtrl* m_pRecord = nullptr;
    wxButton* m_pChooseRecord = nullptr;
    wxStaticText* m_pCounters = nullptr;
    wxCheckBox* m_pStartDrives = nullptr;
    wxCheckBox* m_pStartWhenAnswers = nullptr;
    wxScrolledWindow* m_pRows = nullptr;
    wxFlexGridSizer* m_pGrid = nullptr;
    std::vector<RowControls> m_rowControls;
    wxComboBox* m_pPortName = nullptr;
    wxButton* m_pAddPort = nullptr;
    wxButton* m_pRemovePort = nullptr;
    wxButton* m_pStartAll = nullptr;
    wxButton* m_pStartFailed = nullptr;
    wxButton* m_pStop = nullptr;
    wxStaticText* m_pStatus = nullptr;
    wxTimer m_tick;
    std::size_t m_nCurrentRow = static_cast<std::size_t>(-1);
    bool m_bAskingClose = false;
    bool m_bClosing = false;
    std::optional<CShutdownReason> m_shutdownReason;  // while a run goes on
};

// The station as the program opens it: the profile read and its devices bound (as
// the main window does in its initialisation), the command line's model, ports and
// firmware in place of the kept ones, and the window shown.
CStationFrame* OpenStationWindow(CWxDesktop& desktop, const WindowArguments& arguments);
