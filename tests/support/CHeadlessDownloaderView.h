#pragma once
// The main window without a display: keeps texts, enabled states and the sorted
// Equipment list, answers the file dialog with a path given beforehand: the
// window as the tests, fuzzers and benchmarks drive it.

#include "app/IDownloaderView.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

class CHeadlessDownloaderView : public IDownloaderView
{
public:
    void SetItemText(int id, const std::string& text) override;
    std::string GetItemText(int id) const override;
    void EnableItem(int id, bool enable) override;
    bool IsItemEnabled(int id) const;

    int AddListString(const std::string& text) override;
    int GetListCount() const override;
    int GetListSelection() const override;
    void SetListSelection(int index) override;
    std::string GetListText(int index) const override;

    // The next file dialog answers with path; without one it is cancelled.
    void SetNextFileName(std::optional<std::string> path) { m_nextFile = std::move(path); }
    bool AskOpenFileName(const std::string& filter, const std::string& defaultExt,
                         const std::string& initialFile, std::string& path) override;

    CWnd* GetOwnerWindow() override { return nullptr; }
    void SetFocus() override { ++m_nFocus; }
    void Invalidate() override {}
    void BeginWaitCursor() override { ++m_nWaitCursor; }
    void EndWaitCursor() override { --m_nWaitCursor; }

    // What the last file dialog was asked with.
    struct FileDialog
    {
        std::string filter, defaultExt, initialFile;
    };
    const std::vector<FileDialog>& FileDialogs() const { return m_dialogs; }
    int FocusCount() const { return m_nFocus; }
    int WaitCursorDepth() const { return m_nWaitCursor; }

private:
    std::map<int, std::string> m_texts;
    std::map<int, bool> m_enabled;
    std::vector<std::string> m_list;
    int m_nSelection = -1;
    std::optional<std::string> m_nextFile;
    std::vector<FileDialog> m_dialogs;
    int m_nFocus = 0;
    int m_nWaitCursor = 0;
};
