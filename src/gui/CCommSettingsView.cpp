#include "gui/CCommSettingsView.h"

#include "app/CommSettingsTemplate.h"
#include "gui/TemplateControls.h"

#include <wx/arrstr.h>
#include <wx/choice.h>
#include <wx/dcscreen.h>

CCommSettingsView::CCommSettingsView(wxWindow* parent, CCommSettingsDlg& dialog)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(GetCommSettingsTemplate().caption)), m_dialog(dialog)
{
    const DialogTemplate& tmpl = GetCommSettingsTemplate();
    BuildTemplateControls(this, tmpl);
    SetClientSize(wxDLG_UNIT(this, wxSize(tmpl.cx, tmpl.cy)));

    Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { m_dialog.OnSelChangePort(*this); }, IDC_COMM_PORT);
    Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { m_dialog.OnSelChangeAddress(*this); }, IDC_COMM_ADDRESS);
    for (int id : {IDC_COMM_BAUDRATE, IDC_COMM_PARITY, IDC_COMM_DATABITS, IDC_COMM_STOPBITS})
        Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { m_dialog.OnSelChangeLine(*this); }, id);
    // Without Skip, wxDialog's own OK handling does not run as well.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(PressOk()); }, wxID_OK);

    // Needs the controls in place: a setter called before they exist finds no window and does
    // nothing.
    m_dialog.OnInitDialog(*this);
    CentreOnParent();
}

void CCommSettingsView::SetItemText(int id, const std::string& text)
{
    auto* w = dynamic_cast<wxControl*>(FindWindow(id));
    if (!w)
        return;
    const wxString value = wxString::FromUTF8(text);
    if (id != IDC_COMM_STATUS) {
        w->SetLabelText(value);
        return;
    }
    // The status and why on a line each: a reason longer than the line ends in "…",
    // and the tooltip holds it whole.
    wxScreenDC dc;
    dc.SetFont(w->GetFont());
    wxString shown;
    for (const wxString& line : wxSplit(value, '\n', '\0'))
        shown += (shown.empty() ? "" : "\n") + wxControl::Ellipsize(line, dc, wxELLIPSIZE_END, w->GetSize().x);
    w->SetLabelText(shown);
    w->SetToolTip(shown == value ? wxString() : value);
}

void CCommSettingsView::ShowItem(int id, bool show)
{
    if (wxWindow* w = FindWindow(id))
        w->Show(show);
}

int CCommSettingsView::GetCurSel(int id) const
{
    const auto* list = dynamic_cast<wxChoice*>(FindWindow(id));
    return list ? list->GetSelection() : -1;
}

void CCommSettingsView::SetCurSel(int id, int index)
{
    // An index out of range clears the selection: with 3 entries, 2 selects the last, 3 or -1
    // none.
    if (auto* list = dynamic_cast<wxChoice*>(FindWindow(id)))
        list->SetSelection(index >= 0 && index < int(list->GetCount()) ? index : wxNOT_FOUND);
}

std::string CCommSettingsView::GetListText(int id, int index) const
{
    const auto* list = dynamic_cast<wxChoice*>(FindWindow(id));
    if (!list || index < 0 || index >= int(list->GetCount()))
        return {};
    return list->GetString(index).utf8_string();
}

void CCommSettingsView::AddListText(int id, const std::string& text)
{
    // The template's lists take their entries in order (TemplateControls): one added
    // here goes after them.
    if (auto* list = dynamic_cast<wxChoice*>(FindWindow(id)))
        list->Append(wxString::FromUTF8(text));
}

void CCommSettingsView::Choose(int id, int index)
{
    SetCurSel(id, index);
    // Setting the selection from code sends no event, so one is made to reach the handlers bound
    // in the constructor.
    wxCommandEvent event(wxEVT_CHOICE, id);
    event.SetInt(index);
    event.SetEventObject(FindWindow(id));
    ProcessWindowEvent(event);
}

std::string CCommSettingsView::GetSelectedText(int id) const
{
    return GetListText(id, GetCurSel(id));
}

int CCommSettingsView::PressOk()
{
    m_dialog.OnOK(*this);
    return wxID_OK;
}
