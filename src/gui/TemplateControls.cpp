#include "gui/TemplateControls.h"

#include "gui/ProgramIcon.h"
#include "platform/Win32Defs.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

namespace {

// The gauge's own scale; a bar's range may be anything up to 32 bits.
constexpr int kGaugeScale = 10000;

wxWindowID ControlId(const DialogControl& c)
{
    if (c.id == IDOK)
        return wxID_OK;
    if (c.id == IDCANCEL)
        return wxID_CANCEL;
    return c.id >= 0 ? c.id : wxID_ANY;
}

} // namespace

wxDialog* CreateTemplateDialog(const DialogTemplate& tmpl, wxWindow* parent)
{
    // Without a system menu and a close box the user cannot close the window:
    // the operation that made it ends it.
    long style = wxCAPTION;
    if (tmpl.closable)
        style |= wxSYSTEM_MENU | wxCLOSE_BOX;
    auto* dialog = new wxDialog(parent, wxID_ANY, wxString::FromUTF8(tmpl.caption), wxDefaultPosition,
                                wxDefaultSize, style);
    dialog->SetIcons(GetProgramIcons());
    if (!tmpl.closable) {
        dialog->SetEscapeId(wxID_NONE);
        dialog->Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& e) {
            if (e.CanVeto())
                e.Veto();
            else
                e.Skip();
        });
    }
    dialog->SetClientSize(wxDLG_UNIT(dialog, wxSize(tmpl.cx, tmpl.cy)));
    BuildTemplateControls(dialog, tmpl);
    return dialog;
}

void BuildTemplateControls(wxDialog* dialog, const DialogTemplate& tmpl)
{
    for (const DialogControl& c : tmpl.controls) {
        const wxPoint pos = wxDLG_UNIT(dialog, wxPoint(c.x, c.y));
        const wxSize size = wxDLG_UNIT(dialog, wxSize(c.cx, c.cy));
        const wxWindowID id = ControlId(c);
        const wxString text = wxString::FromUTF8(c.text);
        switch (c.kind) {
        case DialogControl::Label:
            new wxStaticText(dialog, id, text, pos, size, wxST_NO_AUTORESIZE);
            break;
        case DialogControl::CenteredLabel:
            new wxStaticText(dialog, id, text, pos, size, wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
            break;
        case DialogControl::ProgressBar:
            new wxGauge(dialog, id, kGaugeScale, pos, size, wxGA_HORIZONTAL | wxGA_SMOOTH);
            break;
        case DialogControl::Button:
            new wxButton(dialog, id, text, pos, size);
            break;
        case DialogControl::DefaultButton: {
            auto* button = new wxButton(dialog, id, text, pos, size);
            button->SetDefault();
            button->SetFocus();
            break;
        }
        case DialogControl::Icon:
            new wxStaticBitmap(dialog, id, GetProgramIcons().GetIcon(32), pos);
            break;
        }
    }
}

int RunTemplateDialog(const DialogTemplate& tmpl, wxWindow* parent)
{
    wxDialog* dialog = CreateTemplateDialog(tmpl, parent);
    dialog->CentreOnParent();
    const int answer = dialog->ShowModal();
    dialog->Destroy();
    return answer;
}
