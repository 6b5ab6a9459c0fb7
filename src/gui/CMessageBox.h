#pragma once
// The program's message box: wx's own box rather than GTK's, because GTK 3
// message dialogs draw no icon whatever they are told, and a refusal would look
// like a notice. Its contents exist from construction, so whoever looks at the
// box when it opens (the modal-dialog hooks) sees it as it is shown.

#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>

class CMessageBox : public wxGenericMessageDialog
{
public:
    CMessageBox(wxWindow* parent, const wxString& text, const wxString& caption, long style);

    // The contents are built: the generic box's ShowModal would build them again.
    int ShowModal() override { return wxMessageDialogBase::ShowModal(); }

    // How wide the box must be for a window manager to show its whole caption beside
    // the title bar's buttons.
    int CaptionWidth() const;
};
