#pragma once
// The main window (dialog 102 with menu 129): draws what CDownloaderDlg decides
// and passes every command to it. It holds no rules of its own beyond keeping
// commands from starting while one runs.

#include "app/CDownloaderDlg.h"
#include "app/IDownloaderView.h"

#include <wx/frame.h>
#include <wx/string.h>

#include <functional>
#include <map>
#include <string>

class CWxDesktop;
class wxButton;
class wxChoice;
class wxPanel;
class wxStaticText;
class wxTextCtrl;

class CMainFrame : public wxFrame, public CWnd, public IDownloaderView
{
public:
    // Runs the window's initialisation (the profile is loaded there).
    explicit CMainFrame(CWxDesktop& desktop);
    ~CMainFrame() override;

    // IDownloaderView
    void SetItemText(int id, const std::string& text) override;
    std::string GetItemText(int id) const override;
    void EnableItem(int id, bool enable) override;
    int AddListString(const std::string& text) override;
    int GetListCount() const override;
    int GetListSelection() const override;
    void SetListSelection(int index) override;
    std::string GetListText(int index) const override;
    bool AskOpenFileName(const std::string& filter, const std::string& defaultExt, const std::string& initialFile,
                         std::string& path) override;
    CWnd* GetOwnerWindow() override { return this; }
    void SetFocus() override;
    void Invalidate() override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;

    CDownloaderDlg& Logic() { return m_dlg; }
    // Opens a file as Open File does, without the file dialog (the command line's FILE).
    void OpenFile(const std::string& path);
    // Brings the four menu commands in line with m_bBusy.
    void RefreshCommandStates();
    bool IsCommandEnabled(UINT command) const;
    // The wx menu id of a command id (57601 …).
    static int CommandId(UINT command);

    // The menu item that opens the station window, a program of its own.
    static constexpr int kStationCommand = 0x7E01;

    // The wx window of a control id (tests and screenshots).
    wxWindow* GetItem(int id) const;
    // The status bar below the controls says afresh what the window talks to:
    // after the start, the settings dialog, a download, or a change of the port table.
    void RefreshLinkInForce();

    // The file dialog's wildcard for a filter in the framework's notation.
    static wxString ToWildcard(const std::string& filter);
    // Whether a file name fits one of the patterns of a wx wildcard.
    static bool FitsWildcard(const wxString& wildcard, const wxString& name);

private:
    void BuildControls();
    void BuildMenu();
    void ShowFileName(const wxString& path);
    static void FitToLine(wxStaticText* label, const wxString& text);
    // Runs a command unless one is running; a close that came meanwhile is
    // carried out once the outermost command has returned.
    bool RunCommand(const std::function<void()>& command);
    void OnClose(wxCloseEvent& event);
    // While a download runs, the end of the session is refused.
    void OnQueryEndSession(wxCloseEvent& event);
    void OnDownload();
    void OnSettings();
    void OnAbout();
    void OnStation();

    CWxDesktop& m_desktop;
    CDownloaderDlg m_dlg;
    wxPanel* m_pPanel = nullptr;
    wxChoice* m_pEquipment = nullptr;
    wxTextCtrl* m_pFileName = nullptr;
    wxString m_strFileNameShown;  // the File Name box's text, before its line breaks
    std::map<int, std::string> m_texts;  // label texts as set, before any wrapping
    int m_nCommandDepth = 0;  // above 0 while a command runs: others are ignored, a close waits
    bool m_bAskingClose = false;  // the question about a close during a transfer is open
    BOOL m_bShownBusy = FALSE;  // the busy state the menu commands show
    bool m_bDestroyed = false;
    int m_nMenusOpen = 0;  // menus of the menu bar open now
};
