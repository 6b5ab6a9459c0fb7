#include "gui/CMainFrame.h"

#include "app/CDownloaderApp.h"
#include "app/Resources.h"
#include "app/LinkInForce.h"
#include "app/SettingsCommand.h"
#include "gui/CCommSettingsView.h"
#include "gui/CFirmwareFileDialog.h"
#include "gui/CShutdownReason.h"
#include "gui/CWxDesktop.h"
#include "gui/PathFitting.h"
#include "gui/ProgramIcon.h"
#include "gui/StationProgram.h"
#include "gui/TemplateControls.h"
#include "gui/UpperText.h"
#include "usb/CLibusbDriver.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dcscreen.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <vector>


namespace {

// wx menu ids end at 0x7FFF; the commands keep their platform numbers in the
// core, and their low fifteen bits are distinct.
constexpr int WxId(UINT command)
{
    return static_cast<int>(command & 0x7FFF);
}

// The four commands that follow m_bBusy; Exit and About never do.
constexpr UINT kBusyCommands[] = {ID_FILE_OPEN, ID_FILE_CLOSE, ID_COMM_DOWNLOAD, ID_COMM_SETTINGS};

// A label the toolkit cannot wrap by itself: break the text at spaces to fit
// the control's width, keeping the line breaks it already has.
wxString WrapToWidth(wxWindow* control, const wxString& text, int width)
{
    wxString out;
    for (const wxString& para : wxSplit(text, '\n', '\0')) {
        wxString line;
        for (const wxString& word : wxSplit(para, ' ', '\0')) {
            const wxString candidate = line.empty() ? word : line + " " + word;
            if (!line.empty() && control->GetTextExtent(candidate).x > width) {
                out += line + "\n";
                line = word;
            } else {
                line = candidate;
            }
        }
        out += line + "\n";
    }
    if (!out.empty())
        out.RemoveLast();
    return out;
}

} // namespace

CMainFrame::CMainFrame(CWxDesktop& desktop)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(GetDialogTemplate(IDD_DOWNLOADER_DIALOG).caption),
              wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      m_desktop(desktop), m_dlg(*this)
{
    SetIcons(GetProgramIcons());
    m_desktop.SetMainWindow(this);
    BuildMenu();
    BuildControls();
    Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
    // The system asks the application, not its windows, whether the session may end.
    if (wxTheApp)
        wxTheApp->Bind(wxEVT_QUERY_END_SESSION, &CMainFrame::OnQueryEndSession, this);
    // A download's waits dispatch events: before each one, bring the commands in
    // line with m_bBusy, so no menu or accelerator sees a stale state.
    m_desktop.SetBeforeDispatch([this] {
        if (m_dlg.m_bBusy != m_bShownBusy)
            RefreshCommandStates();
    });

    m_dlg.OnInitDialog([this] {
        theApp().LoadProfileSettings();
        theApp().BindDevices();
        // What of the profile cannot be used is told once the window is up.
        for (const std::string& problem : {theApp().m_strProfileProblem, LibusbDriver().GetDeviceIdsProblem()})
            if (!problem.empty())
                m_desktop.PostMessageBox(problem, "", MB_OK | MB_ICONWARNING);
    });
    RefreshLinkInForce();
    RefreshCommandStates();
    Centre();
}

CMainFrame::~CMainFrame()
{
    if (wxTheApp)
        wxTheApp->Unbind(wxEVT_QUERY_END_SESSION, &CMainFrame::OnQueryEndSession, this);
    m_desktop.SetBeforeDispatch({});
    if (m_desktop.GetMainWindow() == this)
        m_desktop.SetMainWindow(nullptr);
}

void CMainFrame::BuildMenu()
{
    auto* file = new wxMenu;
    file->Append(WxId(ID_FILE_OPEN), "&Open...\tCtrl+O");
    file->Append(WxId(ID_FILE_CLOSE), "&Close");
    file->AppendSeparator();
    file->Append(WxId(ID_APP_EXIT), "E&xit");
    auto* comm = new wxMenu;
    comm->Append(WxId(ID_COMM_DOWNLOAD), "&Download");
    comm->AppendSeparator();
    comm->Append(WxId(ID_COMM_SETTINGS), "Settings...");
    comm->AppendSeparator();
    comm->Append(kStationCommand, "&Station...");
    auto* help = new wxMenu;
    help->Append(WxId(ID_APP_ABOUT), "&About Brisel...");
    auto* bar = new wxMenuBar;
    bar->Append(file, "&File");
    bar->Append(comm, "&Communicate");
    bar->Append(help, "&Help");
    SetMenuBar(bar);

    Bind(wxEVT_MENU, [this](wxCommandEvent&) { RunCommand([this] { m_dlg.OnFileOpen(); }); }, WxId(ID_FILE_OPEN));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { RunCommand([this] { m_dlg.OnFileClose(); }); }, WxId(ID_FILE_CLOSE));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { RunCommand([this] { OnDownload(); }); }, WxId(ID_COMM_DOWNLOAD));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { RunCommand([this] { OnSettings(); }); }, WxId(ID_COMM_SETTINGS));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnAbout(); }, WxId(ID_APP_ABOUT));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnStation(); }, kStationCommand);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { Close(); }, WxId(ID_APP_EXIT));
    // wxGTK asks for the states when a menu opens; RefreshCommandStates also
    // sets them whenever the busy state changes, so an accelerator sees them.
    for (UINT id : kBusyCommands)
        Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Enable(!m_dlg.m_bBusy); }, WxId(id));

    // Escape closes the window, but not as an accelerator: one of the window's would
    // also fire while a menu is open, where Escape is the menu's own key. A menu (or
    // the Equipment list's popup) holds the keyboard while it is open; the count of
    // open menus keeps a key that still arrives from closing the program.
    Bind(wxEVT_MENU_OPEN, [this](wxMenuEvent& e) {
        ++m_nMenusOpen;
        e.Skip();
    });
    Bind(wxEVT_MENU_CLOSE, [this](wxMenuEvent& e) {
        m_nMenusOpen = std::max(0, m_nMenusOpen - 1);
        e.Skip();
    });
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_ESCAPE && e.GetModifiers() == wxMOD_NONE && m_nMenusOpen == 0) {
            Close();
            return;
        }
        e.Skip();
    });
}

void CMainFrame::BuildControls()
{
    m_pPanel = new wxPanel(this);
    wxWindow* p = m_pPanel;
    const DialogTemplate& tmpl = GetDialogTemplate(IDD_DOWNLOADER_DIALOG);
    BuildTemplateControls(p, tmpl);
    // The texts as the core set them; the File Name box keeps its own.
    for (const DialogControl& c : tmpl.controls)
        if (c.id >= 0 && c.kind != DialogControl::ReadOnlyTextBox)
            m_texts[c.id] = c.text;

    m_pEquipment = dynamic_cast<wxChoice*>(p->FindWindow(IDC_EQUIPMENT));
    m_pEquipment->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        // An ignored change must not leave the list showing a model that is not in force.
        if (!RunCommand([this] { m_dlg.OnSelchangeEquipment(); }))
            m_dlg.SelectEquipment(theApp().m_nEquipment);
    });

    m_pFileName = dynamic_cast<wxTextCtrl*>(p->FindWindow(IDC_FILENAME));

    auto* open = dynamic_cast<wxButton*>(p->FindWindow(IDC_OPEN));
    auto* download = dynamic_cast<wxButton*>(p->FindWindow(IDC_DOWNLOAD));
    for (wxButton* b : {open, download})
        b->SetLabel(WrapToWidth(b, b->GetLabel(), b->GetSize().x - 12));
    open->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RunCommand([this] { m_dlg.OnFileOpen(); }); });
    download->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RunCommand([this] { OnDownload(); }); });

    // Below the controls, outside the client area: the panel keeps its size.
    CreateStatusBar(1);
    SetClientSize(wxDLG_UNIT(p, wxSize(tmpl.cx, tmpl.cy)));
}

void CMainFrame::RefreshLinkInForce()
{
    if (wxStatusBar* bar = GetStatusBar())
        bar->SetStatusText(wxString::FromUTF8(DescribeLinkInForce(GetLinkInForce(theApp()))));
}

wxWindow* CMainFrame::GetItem(int id) const
{
    return m_pPanel ? m_pPanel->FindWindow(id) : nullptr;
}

void CMainFrame::SetItemText(int id, const std::string& text)
{
    wxWindow* item = GetItem(id);
    if (!item)
        return;
    const wxString value = wxString::FromUTF8(text);
    if (id == IDC_FILENAME) {
        ShowFileName(value);
        return;
    }
    m_texts[id] = text;
    if (auto* label = dynamic_cast<wxStaticText*>(item)) {
        label->SetLabelText(value);
        if (id == IDC_STATUS)
            label->SetLabel(WrapToWidth(label, label->GetLabel(), label->GetSize().x));
        if (id == IDC_LOADED)
            FitToLine(label, value);
    } else if (auto* control = dynamic_cast<wxControl*>(item)) {
        control->SetLabel(WrapToWidth(control, value, control->GetSize().x - 12));
    }
    item->Update();
}

void CMainFrame::ShowFileName(const wxString& path)
{
    // An upper-case box: it shows what it is given in capitals. A path longer than
    // its lines gives way in the middle of its folders, so the file name is always
    // seen; the tooltip holds the whole path.
    wxScreenDC dc;
    dc.SetFont(m_pFileName->GetFont());
    // The text view's own margins and border, and a little for the toolkit's
    // rounding of each character's width.
    const wxSize box = m_pFileName->GetClientSize();
    const int width = box.x - m_pFileName->FromDIP(14);
    const std::size_t lines =
        static_cast<std::size_t>(std::max(1, (box.y - m_pFileName->FromDIP(6)) / m_pFileName->GetCharHeight()));
    const auto lineStarts = [&](const wxString& text) {
        wxArrayInt widths;
        dc.GetPartialTextExtents(text, widths);
        return WrapLineStarts(std::vector<int>(widths.begin(), widths.end()), width);
    };
    m_strFileNameShown = ShortenPathToFit(UpperText(path), [&](const wxString& candidate) {
        return lineStarts(candidate).size() <= lines;
    });
    // Broken here, where the lines were counted: the toolkit's own wrapping would
    // add hyphens, which a path does not have.
    m_pFileName->ChangeValue(BreakLines(m_strFileNameShown, lineStarts(m_strFileNameShown)));
    m_pFileName->SetToolTip(path.empty() ? wxString() : path);
}

void CMainFrame::FitToLine(wxStaticText* label, const wxString& text)
{
    // One line: what does not fit ends in "…", and the tooltip holds all of it.
    wxScreenDC dc;
    dc.SetFont(label->GetFont());
    const wxString line = text.BeforeFirst('\n');
    const wxString shown = wxControl::Ellipsize(line, dc, wxELLIPSIZE_END, label->GetSize().x);
    label->SetLabelText(shown);
    label->SetToolTip(shown == text ? wxString() : text);
}

std::string CMainFrame::GetItemText(int id) const
{
    if (id == IDC_FILENAME)
        return m_strFileNameShown.utf8_string();
    const auto it = m_texts.find(id);
    return it == m_texts.end() ? std::string() : it->second;
}

void CMainFrame::EnableItem(int id, bool enable)
{
    if (wxWindow* item = GetItem(id))
        item->Enable(enable);
    // The buttons change with the busy state, which is set (or cleared) by now.
    RefreshCommandStates();
}

int CMainFrame::AddListString(const std::string& text)
{
    return m_pEquipment->Append(wxString::FromUTF8(text));
}

int CMainFrame::GetListCount() const
{
    return static_cast<int>(m_pEquipment->GetCount());
}

int CMainFrame::GetListSelection() const
{
    return m_pEquipment->GetSelection();
}

void CMainFrame::SetListSelection(int index)
{
    m_pEquipment->SetSelection(index >= 0 && index < GetListCount() ? index : wxNOT_FOUND);
}

std::string CMainFrame::GetListText(int index) const
{
    if (index < 0 || index >= GetListCount())
        return {};
    return m_pEquipment->GetString(index).utf8_string();
}

wxString CMainFrame::ToWildcard(const std::string& filter)
{
    // "Firmware (*.mot)|*.mot||": the closing "||" ends the list in the
    // framework's notation; wx wants the pairs alone.
    wxString w = wxString::FromUTF8(filter);
    while (w.EndsWith("|"))
        w.RemoveLast();
    return w;
}

bool CMainFrame::FitsWildcard(const wxString& wildcard, const wxString& name)
{
    if (name.empty())
        return false;
    // "description|pattern;pattern|description|pattern": the patterns are every
    // second field. The chooser matches them without regard to case.
    const wxArrayString fields = wxSplit(wildcard, '|', '\0');
    for (std::size_t i = 1; i < fields.size(); i += 2)
        for (const wxString& pattern : wxSplit(fields[i], ';', '\0'))
            if (wxMatchWild(pattern.Lower(), name.Lower(), false))
                return true;
    return false;
}

bool CMainFrame::AskOpenFileName(const std::string& filter, const std::string& defaultExt,
                                 const std::string& initialFile, std::string& path)
{
    const wxFileName initial(wxString::FromUTF8(initialFile));
    const wxString wildcard = ToWildcard(filter);
    // GTK's chooser drops its filter to show a preselected file the filter hides:
    // a last file of another kind is not offered, only its folder.
    const wxString name = FitsWildcard(wildcard, initial.GetFullName()) ? initial.GetFullName() : wxString();
    CFirmwareFileDialog dialog(this, initial.GetPath(), name, wildcard);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    wxFileName chosen(dialog.GetChosenPath());
    if (!chosen.IsOk() || chosen.GetFullName().empty())
        return false;
    // A name typed without an extension gets the default one, as the system's
    // dialog does, unless a file of exactly that name exists.
    if (!chosen.HasExt() && !defaultExt.empty() && !chosen.FileExists())
        chosen.SetExt(wxString::FromUTF8(defaultExt));
    path = chosen.GetFullPath().utf8_string();
    return true;
}

void CMainFrame::SetFocus()
{
    Raise();
    if (m_pPanel)
        m_pPanel->SetFocus();
}

void CMainFrame::Invalidate()
{
    Refresh();
}

void CMainFrame::BeginWaitCursor()
{
    m_desktop.BeginWaitCursor();
}

void CMainFrame::EndWaitCursor()
{
    m_desktop.EndWaitCursor();
}

void CMainFrame::RefreshCommandStates()
{
    m_bShownBusy = m_dlg.m_bBusy;
    wxMenuBar* bar = GetMenuBar();
    if (!bar)
        return;
    for (UINT id : kBusyCommands)
        bar->Enable(WxId(id), !m_dlg.m_bBusy);
}

int CMainFrame::CommandId(UINT command)
{
    return WxId(command);
}

bool CMainFrame::IsCommandEnabled(UINT id) const
{
    const wxMenuBar* bar = GetMenuBar();
    return bar && bar->IsEnabled(WxId(id));
}

void CMainFrame::OpenFile(const std::string& path)
{
    RunCommand([this, &path] { m_dlg.OpenPath(path); });
}

bool CMainFrame::RunCommand(const std::function<void()>& command)
{
    // While a command runs its waits dispatch events: a click, an accelerator or
    // a menu choice then arrives here and must not start a second operation.
    if (m_nCommandDepth > 0 || m_dlg.m_bBusy || m_dlg.IsCommandRunning())
        return false;
    ++m_nCommandDepth;
    command();
    --m_nCommandDepth;
    if (m_desktop.TakeClose())
        Close();
    return true;
}

void CMainFrame::OnClose(wxCloseEvent& event)
{
    if (m_nCommandDepth > 0 && event.CanVeto()) {
        event.Veto();
        // One question per request: a request that comes while it is open, or
        // after Yes, adds nothing.
        if (m_bAskingClose || m_desktop.IsClosePending())
            return;
        m_bAskingClose = true;
        const BOOL confirmed = m_dlg.ConfirmClose();
        m_bAskingClose = false;
        // Remembered, not lost: the running wait returns, and the window closes
        // when the command has returned. No leaves the command running.
        if (confirmed)
            m_desktop.RememberClose();
        return;
    }
    if (m_bDestroyed)
        return;
    m_bDestroyed = true;
    m_desktop.TakeClose();
    m_dlg.OnDestroy([] { theApp().SaveProfileSettings(); });
    m_desktop.SetMainWindow(nullptr);
    m_desktop.SetBeforeDispatch({});
    Destroy();
}

void CMainFrame::OnQueryEndSession(wxCloseEvent& event)
{
    // A shutdown now would leave the drive half-written: refused without a question
    // (the system shows why); the close question stays for the user's own close.
    if (m_dlg.IsCommandRunning() && event.CanVeto()) {
        event.Veto();
        return;
    }
    event.Skip();
}

void CMainFrame::OnDownload()
{
    {
        const CShutdownReason reason(*this);
        m_dlg.OnDownload();
    }
    RefreshLinkInForce();
}

void CMainFrame::OnSettings()
{
    ::OnSettings(theApp(), [this](CCommSettingsDlg& dialog) {
        CCommSettingsView view(this, dialog);
        return view.ShowModal() == wxID_OK;
    });
    RefreshLinkInForce();
}

void CMainFrame::OnStation()
{
    std::string error;
    if (StartStationProgram(error) == 0)
        m_desktop.MessageBox(error, "", MB_OK | MB_ICONERROR);
}

void CMainFrame::OnAbout()
{
    RunTemplateDialog(GetDialogTemplate(IDD_ABOUTBOX), this);
}
