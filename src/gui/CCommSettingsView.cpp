#include "gui/CCommSettingsView.h"

#include "app/CommSettingsTemplate.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/stattext.h>

CCommSettingsView::CCommSettingsView(wxWindow* parent, CCommSettingsDlg& dialog)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(GetCommSettingsTemplate().caption)), m_dialog(dialog)
{
    const CommSettingsTemplate& tmpl = GetCommSettingsTemplate();
    for (const CommSettingsControl& c : tmpl.controls) {
        const wxPoint pos = wxDLG_UNIT(this, wxPoint(c.x, c.y));
        const wxSize size = wxDLG_UNIT(this, wxSize(c.cx, c.cy));
        const wxString text = wxString::FromUTF8(c.text);
        switch (c.kind) {
        case CommSettingsControl::Label:
            new wxStaticText(this, c.id >= 0 ? c.id : wxID_ANY, text, pos, size, wxST_NO_AUTORESIZE);
            break;
        case CommSettingsControl::List:
        case CommSettingsControl::SortedList: {
            // The height of a drop-down list is the height of its open list: the
            // closed control keeps the toolkit's own.
            auto* list = new wxChoice(this, c.id, pos, wxSize(size.x, -1), 0, nullptr,
                                      c.kind == CommSettingsControl::SortedList ? wxCB_SORT : 0);
            for (const std::string& e : c.entries)
                list->Append(wxString::FromUTF8(e));
            break;
        }
        case CommSettingsControl::DefaultButton:
        case CommSettingsControl::Button: {
            auto* b = new wxButton(this, c.id == 1 ? wxID_OK : wxID_CANCEL, text, pos, size);
            if (c.kind == CommSettingsControl::DefaultButton)
                b->SetDefault();
            break;
        }
        }
    }
    SetClientSize(wxDLG_UNIT(this, wxSize(tmpl.cx, tmpl.cy)));

    Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { m_dialog.OnSelChangePort(*this); }, IDC_COMM_PORT);
    Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { m_dialog.OnSelChangeAddress(*this); }, IDC_COMM_ADDRESS);
    for (int id : {IDC_COMM_BAUDRATE, IDC_COMM_PARITY, IDC_COMM_DATABITS, IDC_COMM_STOPBITS})
        Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { m_dialog.OnSelChangeLine(*this); }, id);
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(PressOk()); }, wxID_OK);

    m_dialog.OnInitDialog(*this);
    CentreOnParent();
}

void CCommSettingsView::SetItemText(int id, const std::string& text)
{
    if (auto* w = dynamic_cast<wxControl*>(FindWindow(id)))
        w->SetLabelText(wxString::FromUTF8(text));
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

void CCommSettingsView::Choose(int id, int index)
{
    SetCurSel(id, index);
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
