#pragma once
// The Communication Settings dialog as its logic sees it: controls addressed by
// their ids (lists 11048 … 11053, status label 11054, labels 1015 … 1019).

#include <string>

class ICommSettingsView
{
public:
    virtual ~ICommSettingsView() = default;

    virtual void SetItemText(int id, const std::string& text) = 0;
    virtual void ShowItem(int id, bool show) = 0;
    // Drop-down lists: -1 means no selection, and selecting outside the list
    // leaves the list without one.
    virtual int GetCurSel(int id) const = 0;
    virtual void SetCurSel(int id, int index) = 0;
    virtual std::string GetListText(int id, int index) const = 0;  // empty outside the list
    // Puts an entry at the end of a list, after those it has, whatever its order.
    virtual void AddListText(int id, const std::string& text) = 0;
};
