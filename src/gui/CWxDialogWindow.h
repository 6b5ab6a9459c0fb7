#pragma once
// A modeless window built from a dialog template: the "Status" windows.

#include "platform/IDesktop.h"
#include "platform/ProgressBarState.h"

#include <map>

class wxDialog;
class wxWindow;

class CWxDialogWindow : public IDialogWindow, public CWnd
{
public:
    CWxDialogWindow(const DialogTemplate& tmpl, wxWindow* parent);
    ~CWxDialogWindow() override;

    void SetItemText(int id, const std::string& text) override;
    std::string GetItemText(int id) const override;
    void ShowItem(int id, bool show) override;
    LRESULT SendItemMessage(int id, UINT msg, WPARAM wParam, LPARAM lParam) override;

    wxDialog* GetDialog() const { return m_pDialog; }
    ProgressBarState GetBarState(int id) const;

private:
    // Repaints at most every few tens of milliseconds: an operation that sends a
    // bar message per record must not spend its time drawing. True when it painted.
    bool Repaint(bool force);
    void PaintFirstPicture();

    wxDialog* m_pDialog = nullptr;
    std::map<int, ProgressBarState> m_bars;
    unsigned m_nLastPaint = 0;
    // A bar was drawn at a new value: the text that states it follows at once and
    // is drawn too, whatever the time since the last paint.
    bool m_bTextOwed = false;
    // The window has been drawn on the screen once.
    bool m_bPainted = false;
};
