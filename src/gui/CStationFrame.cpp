/*
 * Builds the station window's controls, turns their events into calls on m_dlg, and repaints when
 * m_dlg calls back through the IStationView methods. The widgets hold little state of their own:
 * settings, rows and run state live in m_dlg, and m_rowControls mirrors the drawn rows by index.
 * OpenStationWindow prepares theApp().m_station first, since the constructor loads m_dlg from it,
 * and SaveSettings copies the settings back. Show methods touch widgets and belong on the
 * user-interface thread; PostToWindow is the way there from other threads. Closing during a run
 * takes two passes: OnClose asks m_dlg to stop, and CloseWindow later forces the close through.
 */
#include "gui/CStationFrame.h"

#include "app/CDownloaderApp.h"
#include "app/PortTable.h"
#include "app/WindowArguments.h"
#include "gui/CFirmwareFileDialog.h"
#include "gui/CMainFrame.h"
#include "gui/CWxDesktop.h"
#include "gui/ProgramIcon.h"
#include "gui/StationColours.h"
#include "usb/CLibusbDriver.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <system_error>

namespace {
constexpr const char* kCloseQuestion =
    "Downloads are running. Closing stops them; a drive being written stays in its bootloader. Close anyway?";

// The columns of the rows, and how wide each is in dialog units.
struct Column
{
    const char* title;
    int width;
};
// AddRowControls reads the widths by index and adds its cells in this same order, so a column
// added, dropped or moved here needs the same change there.
constexpr Column kColumns[] = {{"Port", 70},   {"Label", 60}, {"State", 52},   {"Progress", 72},
                               {"Before", 56}, {"After", 56}, {"Seconds", 30}, {"Status", 150}};

// The conversion is spelled out because wxString would read a plain std::string in the locale's
// encoding. Bytes that are not valid UTF-8 give an empty text.
wxString FromUtf8(const std::string& text)
{
    return wxString::FromUTF8(text);
}

// A row with no total shows nothing, except while it is being written, when it reads "0 of 0
// bytes" until the total is known. A row that has left Writing keeps its last count as long as its
// total is not zero.
wxString Bytes(const StationRow& row)
{
    if (row.state != RowState::Writing && row.bytesTotal == 0)
        return {};
    return wxString::Format("%lld of %lld bytes", row.bytesDone, row.bytesTotal);
}

// Blank until the row has a time; 12.34 then shows as "12.3".
wxString Seconds(const StationRow& row)
{
    return row.seconds ? wxString::Format("%.1f", *row.seconds) : wxString();
}

// Makes a path independent of the current directory: "fw.bin" given in /work becomes
// "/work/fw.bin". The text goes through u8string both ways because a plain char path would be read
// in the system's code page on Windows. If the directory can't be resolved, the path comes back as
// it was given.
std::string Absolute(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(std::u8string(path.begin(), path.end()), ec);
    const std::u8string text = full.u8string();
    return ec ? path : std::string(text.begin(), text.end());
}

// A text that may not fit its column: cut at its end, whole in its tooltip.
void SetCut(wxStaticText* text, const wxString& value)
{
    // Rows are shown again and again with mostly the same texts; leaving early spares the repaint
    // and a new tooltip. GetLabelText and SetLabelText both treat "&" as a plain character, so a
    // text containing one still compares equal.
    if (text->GetLabelText() == value)
        return;
    text->SetLabelText(value);
    text->SetToolTip(value);
}
}

// The order matters. m_dlg gets this view before any control exists, and the Show methods
// dereference the controls unchecked, so BuildControls has to run before m_dlg.Load gives m_dlg
// anything to show.
CStationFrame::CStationFrame(CWxDesktop& desktop)
    : wxFrame(nullptr, wxID_ANY, "Brisel Station"), m_desktop(desktop), m_dlg(*this)
{
    SetIcons(GetProgramIcons());
    // An earlier main window keeps its place as the owner of message boxes; the destructor and
    // OnClose therefore clear the entry just when it is this window.
    if (!m_desktop.GetMainWindow())
        m_desktop.SetMainWindow(this);
    BuildControls();
    BindCommands();
    Bind(wxEVT_CLOSE_WINDOW, &CStationFrame::OnClose, this);
    // The system asks the application, not its windows, whether the session may end.
    if (wxTheApp)
        wxTheApp->Bind(wxEVT_QUERY_END_SESSION, &CStationFrame::OnQueryEndSession, this);
    const CDownloaderApp& app = theApp();
    m_dlg.Load(app.m_station, app.m_nEquipment);
    // Until the station has a record file of its own, the downloads' one.
    if (app.m_station.record.empty())
        m_dlg.SetRecordFile(app.m_strRecordFile);
    // The list was filled in model order from 0, so a model is also its index in the list; having
    // no model is the one value that needs translating. None of the setters from here to the check
    // boxes raises an event, so filling in the controls does not write back into m_dlg.
    m_pModel->SetSelection(m_dlg.GetModel() == kNoEquipment ? wxNOT_FOUND : m_dlg.GetModel());
    m_pFirmware->ChangeValue(FromUtf8(m_dlg.GetFirmwareFile()));
    m_pRecord->ChangeValue(FromUtf8(m_dlg.GetRecordFile()));
    m_pStartDrives->SetValue(m_dlg.GetStartDrives());
    m_pStartWhenAnswers->SetValue(m_dlg.GetStartWhenAnswers());
    m_tick.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { m_dlg.Tick(); });
    // Four ticks a second, delivered as events on the user-interface thread, so Tick may update
    // the controls directly.
    m_tick.Start(250);
    Centre();
}

CStationFrame::~CStationFrame()
{
    // This handler sits on the application, which can outlive the window. Unbind finds it by the
    // same event, method and object that Bind was given.
    if (wxTheApp)
        wxTheApp->Unbind(wxEVT_QUERY_END_SESSION, &CStationFrame::OnQueryEndSession, this);
    m_tick.Stop();
    if (m_desktop.GetMainWindow() == this)
        m_desktop.SetMainWindow(nullptr);
}

wxSizer* CStationFrame::BuildChoices(wxWindow* p)
{
    // Three cells to a line: caption, field, button. The field column takes the spare width so
    // that long paths have room.
    auto* grid = new wxFlexGridSizer(3, wxDLG_UNIT(p, wxSize(4, 3)));
    grid->AddGrowableCol(1);
    m_pModel = new wxChoice(p, wxID_ANY);
    // The position in the list must stay equal to the model's number, as the choice handler passes
    // the selection to SetModel unchanged. Sorting the list or skipping an entry would select the
    // wrong model.
    for (EquipmentModel row = 0; row < kEquipmentCount; ++row)
        m_pModel->Append(FromUtf8(GetEquipmentName(row)));
    grid->Add(new wxStaticText(p, wxID_ANY, "&Model:"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_pModel, 0);
    // Fills the button cell of a line that has no button; without it the Firmware caption would
    // slide up into this line.
    grid->AddSpacer(0);

    m_pFirmware = new wxTextCtrl(p, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    m_pChooseFirmware = new wxButton(p, wxID_ANY, "Firm&ware...");
    grid->Add(new wxStaticText(p, wxID_ANY, "Firmware:"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_pFirmware, 1, wxEXPAND);
    grid->Add(m_pChooseFirmware, 0);

    m_pRecord = new wxTextCtrl(p, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    m_pChooseRecord = new wxButton(p, wxID_ANY, "Record fi&le...");
    grid->Add(new wxStaticText(p, wxID_ANY, "Record file:"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_pRecord, 1, wxEXPAND);
    grid->Add(m_pChooseRecord, 0);

    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(grid, 0, wxEXPAND);
    auto* line = new wxBoxSizer(wxHORIZONTAL);
    m_pStartDrives = new wxCheckBox(p, wxID_ANY, "Start each drive after its download");
    m_pStartWhenAnswers = new wxCheckBox(p, wxID_ANY, "Start when a drive answers");
    m_pCounters = new wxStaticText(p, wxID_ANY, "Passed: 0   Failed: 0");
    line->Add(m_pStartDrives, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, wxDLG_UNIT(p, wxSize(10, 0)).x);
    line->Add(m_pStartWhenAnswers, 0, wxALIGN_CENTER_VERTICAL);
    line->AddStretchSpacer();
    line->Add(m_pCounters, 0, wxALIGN_CENTER_VERTICAL);
    box->Add(line, 0, wxEXPAND | wxTOP, wxDLG_UNIT(p, wxSize(0, 4)).y);
    return box;
}

wxSizer* CStationFrame::BuildButtons(wxWindow* p)
{
    auto* line = new wxBoxSizer(wxHORIZONTAL);
    wxArrayString names;
    for (int port = kFirstComPort; port <= kLastComPort; ++port)
        names.Add(FromUtf8(PortName(port)));
    names.Add("USB");
    // A device is offered by its first by-id link where it has one, otherwise by its device name.
    // The box is editable, so these names are suggestions, and AddPort decides what is accepted.
    for (const SerialPortInfo& device : GetPortTableInForce().devices)
        names.Add(FromUtf8(device.byIdLinks.empty() ? device.device : device.byIdLinks.front()));
    // Without wxTE_PROCESS_ENTER the box would not send the wxEVT_TEXT_ENTER that adds a port from
    // the keyboard.
    m_pPortName = new wxComboBox(p, wxID_ANY, "", wxDefaultPosition, wxDLG_UNIT(p, wxSize(120, -1)), names,
                                 wxTE_PROCESS_ENTER);
    m_pAddPort = new wxButton(p, wxID_ANY, "&Add port");
    m_pRemovePort = new wxButton(p, wxID_ANY, "&Remove port");
    m_pStartAll = new wxButton(p, wxID_ANY, "&Start all");
    m_pStartFailed = new wxButton(p, wxID_ANY, "Start &failed");
    m_pStop = new wxButton(p, wxID_ANY, "S&top");
    const int gap = wxDLG_UNIT(p, wxSize(4, 0)).x;
    line->Add(new wxStaticText(p, wxID_ANY, "&Port:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
    line->Add(m_pPortName, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
    line->Add(m_pAddPort, 0, wxRIGHT, gap);
    line->Add(m_pRemovePort, 0);
    line->AddStretchSpacer();
    line->Add(m_pStartAll, 0, wxRIGHT, gap);
    line->Add(m_pStartFailed, 0, wxRIGHT, gap);
    line->Add(m_pStop, 0);
    return line;
}

void CStationFrame::BuildControls()
{
    auto* panel = new wxPanel(this);
    auto* top = new wxBoxSizer(wxVERTICAL);
    const int border = wxDLG_UNIT(panel, wxSize(7, 0)).x;
    top->Add(BuildChoices(panel), 0, wxEXPAND | wxALL, border);

    m_pRows = new wxScrolledWindow(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxBORDER_THEME);
    // A horizontal rate of 0 leaves the rows scrolling up and down only; spare width goes to the
    // last column, the status.
    m_pRows->SetScrollRate(0, 10);
    m_pGrid = new wxFlexGridSizer(static_cast<int>(std::size(kColumns)), wxDLG_UNIT(panel, wxSize(4, 3)));
    m_pGrid->AddGrowableCol(std::size(kColumns) - 1);
    m_pRows->SetSizer(m_pGrid);
    top->Add(m_pRows, 1, wxEXPAND | wxLEFT | wxRIGHT, border);

    top->Add(BuildButtons(panel), 0, wxEXPAND | wxALL, border);
    m_pStatus = new wxStaticText(panel, wxID_ANY, "");
    top->Add(m_pStatus, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, border);
    panel->SetSizer(top);

    // Each column counts with the grid's gap of 4: the widths add up to 546 dialog units, and 8
    // gaps of 4 make it 578. Two of the four borders added below are the margins left and right of
    // the rows; the other two are slack.
    int width = 0;
    for (const Column& column : kColumns)
        width += wxDLG_UNIT(panel, wxSize(column.width + 4, 0)).x;
    SetClientSize(wxSize(width + 4 * border, wxDLG_UNIT(panel, wxSize(0, 250)).y));
    SetMinClientSize(wxDLG_UNIT(panel, wxSize(300, 160)));
}

void CStationFrame::BindCommands()
{
    m_pModel->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { m_dlg.SetModel(m_pModel->GetSelection()); });
    m_pChooseFirmware->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnChooseFirmware(); });
    m_pChooseRecord->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnChooseRecord(); });
    m_pStartDrives->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { m_dlg.SetStartDrives(m_pStartDrives->GetValue()); });
    m_pStartWhenAnswers->Bind(wxEVT_CHECKBOX,
                              [this](wxCommandEvent&) { m_dlg.SetStartWhenAnswers(m_pStartWhenAnswers->GetValue()); });
    m_pAddPort->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnAddPort(); });
    m_pPortName->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { OnAddPort(); });
    m_pRemovePort->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnRemovePort(); });
    // Both start buttons save first, so the settings a run begins with are kept even if the
    // program does not reach its normal close.
    m_pStartAll->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        SaveSettings();
        m_dlg.StartAll();
    });
    m_pStartFailed->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        SaveSettings();
        m_dlg.StartFailed();
    });
    m_pStop->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_dlg.Stop(); });
}

// Adds exactly one grid cell per column. The grid knows no rows, it just wraps after eight cells,
// so one cell too many or too few would shift every row below. The index is captured by the
// label's handlers and stays right because ShowRows rebuilds all rows whenever the list changes.
void CStationFrame::AddRowControls(std::size_t index, const StationRow& row)
{
    wxWindow* p = m_pRows;
    RowControls c;
    // The fixed width with no autoresize keeps a long text from widening its column while a run
    // updates it; what does not fit ends in an ellipsis.
    const auto text = [p](int width) {
        return new wxStaticText(p, wxID_ANY, "", wxDefaultPosition, wxDLG_UNIT(p, wxSize(width, -1)),
                                wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    };
    auto* port = new wxBoxSizer(wxVERTICAL);
    c.port = text(kColumns[0].width);
    c.device = text(kColumns[0].width);
    c.device->SetFont(c.device->GetFont().Smaller());
    port->Add(c.port, 0, wxEXPAND);
    port->Add(c.device, 0, wxEXPAND);
    c.label = new wxTextCtrl(p, wxID_ANY, FromUtf8(row.label), wxDefaultPosition,
                             wxDLG_UNIT(p, wxSize(kColumns[1].width, -1)), wxTE_PROCESS_ENTER);
    c.state = text(kColumns[2].width);
    auto* progress = new wxBoxSizer(wxVERTICAL);
    // The range is 1000 because ShowRow sets the bar in thousandths.
    c.bar = new wxGauge(p, wxID_ANY, 1000, wxDefaultPosition, wxDLG_UNIT(p, wxSize(kColumns[3].width, 8)));
    c.bytes = text(kColumns[3].width);
    progress->Add(c.bar, 0, wxEXPAND);
    progress->Add(c.bytes, 0, wxEXPAND);
    c.before = text(kColumns[4].width);
    c.after = text(kColumns[5].width);
    c.seconds = text(kColumns[6].width);
    c.status = text(kColumns[7].width);
    m_pGrid->Add(port, 0, wxALIGN_CENTER_VERTICAL);
    m_pGrid->Add(c.label, 0, wxALIGN_CENTER_VERTICAL);
    m_pGrid->Add(c.state, 0, wxALIGN_CENTER_VERTICAL);
    m_pGrid->Add(progress, 0, wxALIGN_CENTER_VERTICAL);
    for (wxStaticText* t : {c.before, c.after, c.seconds})
        m_pGrid->Add(t, 0, wxALIGN_CENTER_VERTICAL);
    m_pGrid->Add(c.status, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);

    // Raised by typing and scanning but not by ChangeValue, so a label that ShowRow puts in does
    // not come back to m_dlg as an edit.
    c.label->Bind(wxEVT_TEXT, [this, index, label = c.label](wxCommandEvent&) {
        m_dlg.SetLabel(index, label->GetValue().utf8_string());
    });
    c.label->Bind(wxEVT_TEXT_ENTER, [this, index](wxCommandEvent&) { OnLabelEnter(index); });
    c.label->Bind(wxEVT_SET_FOCUS, [this, index](wxFocusEvent& e) {
        m_nCurrentRow = index;
        // The text control needs the focus event too, for its caret and selection; handling it
        // here without Skip would withhold it.
        e.Skip();
    });
    m_rowControls.push_back(c);
}

// Throws away all cells, titles included, and draws the list anew; updates to a single row go
// through ShowRow instead. The window is frozen meanwhile so that the half-built grid is not seen.
void CStationFrame::ShowRows(const std::vector<StationRow>& rows)
{
    m_pRows->Freeze();
    // Passing true destroys the windows as well as the cells, which leaves the pointers in
    // m_rowControls dangling; they are dropped before anything can use them.
    m_pGrid->Clear(true);
    m_rowControls.clear();
    for (const Column& column : kColumns) {
        auto* title = new wxStaticText(m_pRows, wxID_ANY, column.title);
        title->SetFont(title->GetFont().Bold());
        m_pGrid->Add(title, 0, wxALIGN_BOTTOM);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        AddRowControls(i, rows[i]);
        ShowRow(i, rows[i]);
    }
    // A remembered row past the new end is forgotten: with row 2 current and two rows left,
    // GetCurrentRow falls back to row 1.
    if (m_nCurrentRow >= rows.size())
        m_nCurrentRow = static_cast<std::size_t>(-1);
    // FitInside sizes the scrollable area to the rows without resizing the window, which is what
    // makes the scroll bar appear.
    m_pRows->FitInside();
    m_pRows->Layout();
    m_pRows->Thaw();
}

// Updates the controls of one drawn row in place, so focus and scroll position survive. An index
// with no drawn row is ignored.
void CStationFrame::ShowRow(std::size_t index, const StationRow& row)
{
    if (index >= m_rowControls.size())
        return;
    const RowControls& c = m_rowControls[index];
    SetCut(c.port, FromUtf8(row.port));
    // The second line is left blank when it would just repeat the port's name.
    SetCut(c.device, FromUtf8(row.device == row.port ? std::string() : row.device));
    // The operator may be typing into it: only a change from elsewhere is shown.
    if (c.label->GetValue().utf8_string() != row.label && !c.label->HasFocus())
        c.label->ChangeValue(FromUtf8(row.label));
    SetCut(c.state, RowStateText(row.state));
    // Multiplied before dividing, as the integer division would otherwise give 0 until the end:
    // 12345 of 50000 bytes gives 246. An unknown total gives 0, and the result fits the gauge as
    // long as bytesDone does not exceed bytesTotal.
    const int permille = row.bytesTotal > 0 ? static_cast<int>(row.bytesDone * 1000 / row.bytesTotal) : 0;
    if (c.bar->GetValue() != permille)
        c.bar->SetValue(permille);
    SetCut(c.bytes, Bytes(row));
    SetCut(c.before, FromUtf8(row.before));
    SetCut(c.after, FromUtf8(row.after));
    SetCut(c.seconds, Seconds(row));
    SetCut(c.status, FromUtf8(row.status));
    const bool failed = row.state == RowState::Failed;
    // The null colour stands for "not failed" and is resolved to the rows' own text colour below,
    // so a row that is started again after a failure loses the failure colour.
    const wxColour colour = failed ? FailedTextColour(m_pRows->GetBackgroundColour()) : wxNullColour;
    for (wxStaticText* t : {c.state, c.status})
        if (t->GetForegroundColour() != (colour.IsOk() ? colour : m_pRows->GetForegroundColour())) {
            t->SetForegroundColour(colour.IsOk() ? colour : m_pRows->GetForegroundColour());
            t->Refresh();
        }
}

void CStationFrame::ShowCounters(const StationCounters& counters)
{
    m_pCounters->SetLabelText(wxString::Format("Passed: %d   Failed: %d", counters.passed, counters.failed));
    // The counters stand at the right edge of their line, so a wider text, from 9 to 10 say, needs
    // the line laid out again.
    m_pCounters->GetParent()->Layout();
}

void CStationFrame::ShowStatus(const std::string& text)
{
    m_pStatus->SetLabelText(FromUtf8(text));
}

void CStationFrame::ShowCommands(const StationCommands& commands)
{
    m_pStartAll->Enable(commands.startAll);
    m_pStartFailed->Enable(commands.startFailed);
    m_pStop->Enable(commands.stop);
    m_pAddPort->Enable(commands.addPort);
    m_pRemovePort->Enable(commands.removePort);
    for (wxWindow* w : std::initializer_list<wxWindow*>{m_pModel, m_pChooseFirmware, m_pChooseRecord})
        w->Enable(commands.choose);
    // The commands change as a run begins and ends: Windows is told why a shutdown waits.
    if (m_dlg.IsRunning() != m_shutdownReason.has_value()) {
        // Reached only when running and having a reason disagree, so further calls during one run
        // keep the same object.
        if (m_dlg.IsRunning())
            m_shutdownReason.emplace(*this);
        else
            m_shutdownReason.reset();
    }
}

void CStationFrame::PostToWindow(std::function<void()> task)
{
    // Queued to this window's handler from any thread; a window that is gone drops it.
    CallAfter(std::move(task));
}

void CStationFrame::CloseWindow()
{
    // Queued, so the window is not closed from inside the caller's own work. Being forced, the
    // close can't be vetoed, and OnClose goes past its question.
    CallAfter([this] { Close(true); });
}

std::size_t CStationFrame::GetCurrentRow() const
{
    // The value for "no row" is the largest std::size_t, so it fails this test like any index past
    // the end. With three rows and none remembered the answer is 2; with no rows it is that same
    // value, which callers must check against the row count.
    if (m_nCurrentRow < m_rowControls.size())
        return m_nCurrentRow;
    return m_rowControls.empty() ? static_cast<std::size_t>(-1) : m_rowControls.size() - 1;
}

void CStationFrame::OnChooseFirmware()
{
    // The model comes first because the kind of firmware, and with it the file filter, depends on
    // it.
    const EquipmentModel model = m_dlg.GetModel();
    if (model == kNoEquipment) {
        ShowStatus("Choose the model first.");
        return;
    }
    const FirmwareKind kind = GetFirmwareKind(model);
    const wxFileName initial(FromUtf8(m_dlg.GetFirmwareFile()));
    const wxString wildcard = CMainFrame::ToWildcard(GetFileFilter(kind));
    // After a change of model the old file may not fit the new filter; its name is then left out,
    // but the dialog still opens in its folder.
    const wxString name =
        CMainFrame::FitsWildcard(wildcard, initial.GetFullName()) ? initial.GetFullName() : wxString();
    CFirmwareFileDialog dialog(this, initial.GetPath(), name, wildcard);
    if (dialog.ShowModal() != wxID_OK || dialog.GetChosenPath().empty())
        return;
    m_dlg.SetFirmwareFile(dialog.GetChosenPath().utf8_string());
    // Read back from m_dlg, so the field shows what is actually held. The insertion point then
    // goes to the end, where the file name of a long path is.
    m_pFirmware->ChangeValue(FromUtf8(m_dlg.GetFirmwareFile()));
    m_pFirmware->SetInsertionPointEnd();
}

void CStationFrame::OnChooseRecord()
{
    const wxFileName initial(FromUtf8(m_dlg.GetRecordFile()));
    // A save dialog, so that a file that does not exist yet can be named. It has no overwrite
    // prompt, so picking an existing record file raises no question.
    wxFileDialog dialog(this, "Record file", initial.GetPath(), initial.GetFullName(),
                        "Records (*.jsonl)|*.jsonl|All files (*)|*", wxFD_SAVE);
    if (dialog.ShowModal() != wxID_OK || dialog.GetPath().empty())
        return;
    m_dlg.SetRecordFile(dialog.GetPath().utf8_string());
    m_pRecord->ChangeValue(FromUtf8(m_dlg.GetRecordFile()));
    m_pRecord->SetInsertionPointEnd();
}

void CStationFrame::OnAddPort()
{
    std::string error;
    // A refused name stays in the box to be corrected, with the reason in the status line.
    if (!m_dlg.AddPort(m_pPortName->GetValue().utf8_string(), error)) {
        ShowStatus(error);
        return;
    }
    m_pPortName->ChangeValue("");
    // Counts on AddPort having redrawn the rows before it returned; the last row is then the one a
    // following Remove port takes.
    m_nCurrentRow = m_rowControls.size() - 1;
}

void CStationFrame::OnRemovePort()
{
    const std::size_t row = GetCurrentRow();
    // After a removal the old index would mean a different row, so it is forgotten, and the next
    // Remove port takes the last row. With no rows GetCurrentRow's value fails the first test and
    // m_dlg is not asked.
    if (row < m_rowControls.size() && m_dlg.RemovePort(row))
        m_nCurrentRow = static_cast<std::size_t>(-1);
}

// A scanner ends each label with Enter: the next row's label takes the next scan.
void CStationFrame::OnLabelEnter(std::size_t index)
{
    m_dlg.SetLabel(index, m_rowControls[index].label->GetValue().utf8_string());
    // Moving the focus also makes the next row current, through its focus handler. On the last row
    // the focus stays where it is.
    if (index + 1 < m_rowControls.size())
        m_rowControls[index + 1].label->SetFocus();
}

void CStationFrame::OnQueryEndSession(wxCloseEvent& event)
{
    // A shutdown now would leave drives half-written: refused without a question
    // (the system shows why); the close question stays for the user's own close.
    if (m_dlg.IsRunning() && event.CanVeto()) {
        event.Veto();
        return;
    }
    // Skipped, so the application's other handlers for this event still get it.
    event.Skip();
}

// A close that can be vetoed during a run is refused first and then asked about; a forced one, or
// one with nothing running, goes straight to the end.
void CStationFrame::OnClose(wxCloseEvent& event)
{
    // Destroy puts off the deletion of a frame, so another close can still arrive afterwards; it
    // must not save and destroy again.
    if (m_bClosing)
        return;
    if (m_dlg.IsRunning() && event.CanVeto()) {
        event.Veto();
        // The question box runs its own event loop, in which the window can be asked to close
        // again; that request is refused without a second box.
        if (m_bAskingClose)
            return;
        m_bAskingClose = true;
        const bool stop =
            m_desktop.MessageBox(kCloseQuestion, "", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
        m_bAskingClose = false;
        // Closed once the downloads have stopped, by CloseWindow.
        if (stop)
            m_dlg.Close(true);
        return;
    }
    m_bClosing = true;
    // The timer stops before the window is given up, and the settings are saved while m_dlg still
    // exists. The desktop forgets the window so that later boxes do not take it as owner.
    m_tick.Stop();
    SaveSettings();
    if (m_desktop.GetMainWindow() == this)
        m_desktop.SetMainWindow(nullptr);
    Destroy();
}

// Called before each start and at the close; changes made in between are held by m_dlg alone.
void CStationFrame::SaveSettings()
{
    theApp().m_station = m_dlg.Settings();
    theApp().SaveStationSettings();
}

CStationFrame* OpenStationWindow(CWxDesktop& desktop, const WindowArguments& arguments)
{
    CDownloaderApp& app = theApp();
    app.LoadProfileSettings();
    app.BindDevices();
    // The command line is applied over the loaded profile and before the frame is created, because
    // the constructor reads app.m_station once.
    if (arguments.model)
        app.m_station.model = *arguments.model;
    if (!arguments.ports.empty()) {
        app.m_station.ports = arguments.ports;
        // The kept labels belonged to the kept ports. Two ports on the command line get two empty
        // labels, so the lists stay equally long and no port takes over another's label.
        app.m_station.labels.assign(arguments.ports.size(), std::string());
    }
    if (!arguments.file.empty())
        app.m_station.file = Absolute(arguments.file);
    // Not held by a smart pointer: wx deletes the frame after OnClose calls Destroy, so the caller
    // must not delete it.
    auto* frame = new CStationFrame(desktop);
    frame->Show();
    // Posted after Show, so the boxes open from the event loop, and the desktop, which takes only
    // a shown main window as owner, can place them over this one.
    for (const std::string& problem : {app.m_strProfileProblem, LibusbDriver().GetDeviceIdsProblem()})
        if (!problem.empty())
            desktop.PostMessageBox(problem, "", MB_OK | MB_ICONWARNING);
    return frame;
}
