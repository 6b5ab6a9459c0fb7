#pragma once
// The main window as its logic sees it: controls addressed by their ids
// (IDC_FILENAME 1000, IDC_STATUS 1012, IDC_OPEN 1013, IDC_DOWNLOAD 1014,
// IDC_EQUIPMENT 1015, IDC_LOADED 1016). The wx window, the command-line tool and
// the tests each implement it.

#include "platform/IDesktop.h"

#include <string>

class IDownloaderView
{
public:
    virtual ~IDownloaderView() = default;

    virtual void SetItemText(int id, const std::string& text) = 0;
    virtual std::string GetItemText(int id) const = 0;
    virtual void EnableItem(int id, bool enable) = 0;

    // The Equipment list (1015). It keeps its entries sorted alphabetically, so a
    // name's position is known only after it was added.
    virtual int AddListString(const std::string& text) = 0;  // returns the position
    virtual int GetListCount() const = 0;
    virtual int GetListSelection() const = 0;          // -1 when nothing is selected
    virtual void SetListSelection(int index) = 0;      // -1 selects nothing
    virtual std::string GetListText(int index) const = 0;  // empty outside 0 … count-1

    // The system's file-open dialog: filter in the framework's notation
    // ("Firmware (*.mot)|*.mot||"), default extension without a dot, initial file.
    // False when the user cancels; otherwise the chosen full path.
    virtual bool AskOpenFileName(const std::string& filter, const std::string& defaultExt,
                                 const std::string& initialFile, std::string& path) = 0;

    // The window that owns boxes and Status windows; nullptr without a window.
    virtual CWnd* GetOwnerWindow() = 0;
    // The main window takes the input focus back (after a refusal box).
    virtual void SetFocus() = 0;
    // The whole window is to be repainted.
    virtual void Invalidate() = 0;
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
};
