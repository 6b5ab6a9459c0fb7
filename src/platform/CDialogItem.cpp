/*
 * Passes each call on to the window in the owner's slot, together with the item's id. The item
 * points to the owner's unique_ptr and not to the window, so that unique_ptr must outlive the item
 * and stay at its address.
 */
#include "platform/CDialogItem.h"

void CDialogItem::SetWindowText(const std::string& text)
{
    if (*m_pWindow)
        (*m_pWindow)->SetItemText(m_nId, text);
}

std::string CDialogItem::GetWindowText() const
{
    return *m_pWindow ? (*m_pWindow)->GetItemText(m_nId) : std::string();
}

void CDialogItem::ShowWindow(int nCmdShow)
{
    if (*m_pWindow)
        (*m_pWindow)->ShowItem(m_nId, nCmdShow != SW_HIDE);
}

LRESULT CDialogItem::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    return *m_pWindow ? (*m_pWindow)->SendItemMessage(m_nId, msg, wParam, lParam) : 0;
}

void CDialogItem::SetCounts(BarCounts counts)
{
    if (*m_pWindow)
        (*m_pWindow)->SetItemCounts(m_nId, counts);
}
