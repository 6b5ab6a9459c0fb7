/*
 * Creates the status window first, because the text and bar items are constructed from the pointer
 * that holds it.
 */
#include "platform/CProgressDlg.h"

#include "platform/StatusResources.h"

CProgressDlg::CProgressDlg(CWnd* pParent)
    : m_pWindow(Desktop().CreateDialogWindow(GetStatusTemplate(IDD_PROGRESS), pParent)),
      m_text(m_pWindow, IDC_PROGRESS_TEXT),
      m_progress(m_pWindow, IDC_PROGRESS_BAR)
{
}

CProgressDlg::~CProgressDlg() = default;

void CProgressDlg::DestroyWindow()
{
    m_pWindow.reset();
}
