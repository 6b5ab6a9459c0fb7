#pragma once
// The wx face of the Communication Settings dialog (11047): lists and labels
// from the shared template; every decision is CCommSettingsDlg's.

#include "app/CCommSettingsDlg.h"
#include "app/ICommSettingsView.h"

#include <wx/dialog.h>

class CCommSettingsView : public wxDialog, public ICommSettingsView
{
public:
    // Builds the controls and runs the dialog's initialisation.
    CCommSettingsView(wxWindow* parent, CCommSettingsDlg& dialog);

    void SetItemText(int id, const std::string& text) override;
    void ShowItem(int id, bool show) override;
    int GetCurSel(int id) const override;
    void SetCurSel(int id, int index) override;
    std::string GetListText(int id, int index) const override;
    void AddListText(int id, const std::string& text) override;

    // What a user's choice does: select the entry and tell the dialog.
    void Choose(int id, int index);
    std::string GetSelectedText(int id) const;
    // OK as the button does it; returns the dialog's answer.
    int PressOk();

private:
    CCommSettingsDlg& m_dialog;
};
