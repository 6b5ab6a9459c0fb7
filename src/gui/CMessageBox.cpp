#include "gui/CMessageBox.h"

#include <wx/settings.h>

CMessageBox::CMessageBox(wxWindow* parent, const wxString& text, const wxString& caption, long style)
    : wxGenericMessageDialog(parent, text, caption, style)
{
    DoCreateMsgdialog();
    // The box fits its text; a short text ("COM1 avaliable") under a long caption
    // left the window manager to cut the caption ("Stat… rial").
    const int width = CaptionWidth();
    if (GetSize().x < width) {
        SetMinSize(wxSize(width, GetSize().y));
        SetSize(width, GetSize().y);
        Centre(wxBOTH | wxCENTER_FRAME);
    }
}

int CMessageBox::CaptionWidth() const
{
    // Title bars draw their caption in a bold font, with a close button and often a
    // menu and a minimise button of about a caption's height each.
    const wxFont title = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Bold().Scaled(1.2f);
    int width = 0, height = 0;
    GetTextExtent(GetTitle(), &width, &height, nullptr, nullptr, &title);
    return width + 4 * height + FromDIP(3 * 32);
}
