#include "gui/TemplateControls.h"

#include "gui/ProgramIcon.h"
#include "platform/Win32Defs.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

namespace {

// The gauge's own scale; a bar's range may be anything up to 32 bits.
constexpr int kGaugeScale = 10000;

// A bar of its template's height: GTK 3 themes draw one a few pixels high
// whatever size it is given.
class CTemplateGauge : public wxGauge
{
public:
    CTemplateGauge(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
        : wxGauge(parent, id, kGaugeScale, pos, size, wxGA_HORIZONTAL | wxGA_SMOOTH)
    {
#ifdef __WXGTK3__
        // Less the trough's border, top and bottom.
        const int height = std::max(1, size.y - 2);
        const wxString css =
            wxString::Format("progressbar trough, progressbar progress { min-height: %dpx; }", height);
        GTKApplyCssStyle(css.utf8_str());
#endif
    }
};

// Ids 1 and 2 become wx's stock ids, which is what makes wx end a modal run on those buttons.
// Other ids from 0 up pass unchanged, so FindWindow finds a control by its template id; a negative
// id gets one from wx.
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
        // Without this, Escape could still end a dialog that has no close box.
        dialog->SetEscapeId(wxID_NONE);
        // A close request is refused while it can be; a forced one goes on to the default
        // handling.
        dialog->Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& e) {
            if (e.CanVeto())
                e.Veto();
            else
                e.Skip();
        });
    }
    dialog->SetClientSize(wxDLG_UNIT(dialog, wxSize(tmpl.cx, tmpl.cy)));
    BuildTemplateControls(dialog, tmpl);
    // Comes after the controls are built, as FindWindow needs them to exist.
    for (const DialogControl& c : tmpl.controls)
        if (c.kind == DialogControl::DefaultButton)
            dialog->FindWindow(ControlId(c))->SetFocus();
    return dialog;
}

void BuildTemplateControls(wxWindow* parent, const DialogTemplate& tmpl)
{
    for (const DialogControl& c : tmpl.controls) {
        const wxPoint pos = wxDLG_UNIT(parent, wxPoint(c.x, c.y));
        const wxSize size = wxDLG_UNIT(parent, wxSize(c.cx, c.cy));
        const wxWindowID id = ControlId(c);
        const wxString text = wxString::FromUTF8(c.text);
        switch (c.kind) {
        case DialogControl::Label:
            new wxStaticText(parent, id, text, pos, size, wxST_NO_AUTORESIZE);
            break;
        case DialogControl::CenteredLabel:
            new wxStaticText(parent, id, text, pos, size, wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
            break;
        case DialogControl::LineLabel: {
            // GTK labels sit at the top of their box: centre the one line in it.
            auto* label = new wxStaticText(parent, id, text, pos, size, wxST_NO_AUTORESIZE);
            const int lineHeight = label->GetCharHeight();
            label->SetSize(pos.x, pos.y + std::max(0, (size.y - lineHeight) / 2), size.x, lineHeight);
            break;
        }
        case DialogControl::ProgressBar:
            new CTemplateGauge(parent, id, pos, size);
            break;
        case DialogControl::Button:
            new wxButton(parent, id, text, pos, size);
            break;
        case DialogControl::DefaultButton:
            (new wxButton(parent, id, text, pos, size))->SetDefault();
            break;
        case DialogControl::Icon:
            new wxStaticBitmap(parent, id, GetProgramIcons().GetIcon(32), pos);
            break;
        case DialogControl::List:
        case DialogControl::SortedList: {
            // The height of a drop-down list is the height of its open list: the
            // closed control keeps the toolkit's own.
            // A list whose template gives its entries in their sorted order already
            // shows them so without the control sorting, and entries added later (the
            // COM ports above COM8) go after them. One filled later sorts them.
            const bool given = !c.entries.empty() && std::is_sorted(c.entries.begin(), c.entries.end());
            const bool sort = c.kind == DialogControl::SortedList && !given;
            auto* list = new wxChoice(parent, id, pos, wxSize(size.x, -1), 0, nullptr, sort ? wxCB_SORT : 0);
            for (const std::string& e : c.entries)
                list->Append(wxString::FromUTF8(e));
            break;
        }
        case DialogControl::ReadOnlyTextBox:
            // Broken anywhere, as a path needs: its lines can then be counted.
            new wxTextCtrl(parent, id, text, pos, size, wxTE_READONLY | wxTE_MULTILINE | wxTE_CHARWRAP);
            break;
        }
    }
}

int RunTemplateDialog(const DialogTemplate& tmpl, wxWindow* parent)
{
    wxDialog* dialog = CreateTemplateDialog(tmpl, parent);
    dialog->CentreOnParent();
    // The answer is wx's id, so the OK button gives wxID_OK and not the template's 1.
    const int answer = dialog->ShowModal();
    dialog->Destroy();
    return answer;
}
