/*
 * Keeps the window's state in memory, so code written against the view interface can run and then
 * be inspected. Texts and enabled flags are maps keyed by control id; the list is a sorted vector,
 * and the selection is an index into it or -1 for none.
 */
#include "support/CHeadlessDownloaderView.h"

#include <algorithm>

void CHeadlessDownloaderView::SetItemText(int id, const std::string& text)
{
    m_texts[id] = text;
}

std::string CHeadlessDownloaderView::GetItemText(int id) const
{
    const auto it = m_texts.find(id);
    return it == m_texts.end() ? std::string() : it->second;
}

void CHeadlessDownloaderView::EnableItem(int id, bool enable)
{
    m_enabled[id] = enable;
}

bool CHeadlessDownloaderView::IsItemEnabled(int id) const
{
    const auto it = m_enabled.find(id);
    // A control that was never enabled or disabled counts as enabled.
    return it == m_enabled.end() || it->second;
}

int CHeadlessDownloaderView::AddListString(const std::string& text)
{
    // A sorted list control places a new entry after its equals.
    const auto at = std::upper_bound(m_list.begin(), m_list.end(), text);
    const int index = static_cast<int>(at - m_list.begin());
    m_list.insert(at, text);
    // The selection stays on its entry: with B selected at 0, adding A inserts at 0 and moves the
    // selection to 1.
    if (m_nSelection >= index)
        ++m_nSelection;
    return index;
}

int CHeadlessDownloaderView::GetListCount() const
{
    return static_cast<int>(m_list.size());
}

int CHeadlessDownloaderView::GetListSelection() const
{
    return m_nSelection;
}

void CHeadlessDownloaderView::SetListSelection(int index)
{
    m_nSelection = index >= 0 && index < GetListCount() ? index : -1;
}

std::string CHeadlessDownloaderView::GetListText(int index) const
{
    return index >= 0 && index < GetListCount() ? m_list[static_cast<std::size_t>(index)] : std::string();
}

bool CHeadlessDownloaderView::AskOpenFileName(const std::string& filter, const std::string& defaultExt,
                                              const std::string& initialFile, std::string& path)
{
    m_dialogs.push_back({filter, defaultExt, initialFile});
    if (!m_nextFile)
        return false;
    path = *m_nextFile;
    // A path serves one dialog; the next is cancelled unless another is set.
    m_nextFile.reset();
    return true;
}
