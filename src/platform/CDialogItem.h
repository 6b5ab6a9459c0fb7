#pragma once
// One control of a window built from a template, addressed by its id: what the
// core's dialogs hold as members (a static text, a progress bar). Once the window
// is destroyed the item does nothing and reads as empty.

#include "platform/IDesktop.h"

#include <memory>
#include <string>

class CDialogItem
{
public:
    // window: the owner's slot, read at every call so a destroyed window is seen.
    CDialogItem(const std::unique_ptr<IDialogWindow>& window, int id) : m_pWindow(&window), m_nId(id) {}

    void SetWindowText(const std::string& text);
    std::string GetWindowText() const;
    // SW_SHOW or SW_HIDE.
    void ShowWindow(int nCmdShow);
    // PBM_* messages to a progress bar; 0 once the window is gone.
    LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
    // What the item counts (see BarCounts), said by the window's owner.
    void SetCounts(BarCounts counts);

private:
    const std::unique_ptr<IDialogWindow>* m_pWindow;
    int m_nId;
};
