#pragma once
// The "Status" window with one text line and one progress bar (template 130).
// Its users write m_text and send PBM_* messages to m_progress directly.

#include "platform/CDialogItem.h"

#include <memory>

class CProgressDlg
{
public:
    // Creates the window at once, shown and centred; pParent may be nullptr.
    explicit CProgressDlg(CWnd* pParent = nullptr);
    virtual ~CProgressDlg();
    CProgressDlg(const CProgressDlg&) = delete;
    CProgressDlg& operator=(const CProgressDlg&) = delete;

    // Removes the window before the object goes; the members then do nothing.
    void DestroyWindow();

private:
    std::unique_ptr<IDialogWindow> m_pWindow;

public:
    CDialogItem m_text;      // 1008
    CDialogItem m_progress;  // 1007
};
