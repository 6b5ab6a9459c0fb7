#pragma once
// The desktop of the wx program: boxes, "Status" windows and the message pump of
// the user-interface thread, over the wx/GTK event loop.

#include "platform/IDesktop.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

class wxWindow;

class CWxDesktop : public IDesktop
{
public:
    CWxDesktop();
    ~CWxDesktop() override;

    int MessageBox(const std::string& text, const std::string& caption, UINT type) override;
    void PostMessageBox(const std::string& text, const std::string& caption, UINT type) override;
    std::unique_ptr<IDialogWindow> CreateDialogWindow(const DialogTemplate& tmpl, CWnd* parent) override;

    PendingMessage PeekMessage() override;
    bool DispatchMessage() override;
    void WaitMessage(unsigned timeoutMs) override;
    void Wake() override;

    void BeginWaitCursor() override;
    void EndWaitCursor() override;

    // Owner of boxes that have no other; the main window once it exists.
    void SetMainWindow(wxWindow* window);
    wxWindow* GetMainWindow() const;

    // Runs before every message the core's waits dispatch: the main window keeps
    // its command states in step with the busy flag there, before input is handled.
    void SetBeforeDispatch(std::function<void()> hook);

    // A close that arrived while an operation ran: it stays pending, so every
    // wait sees it and returns, until the main window takes it and closes.
    void RememberClose();
    bool IsClosePending() const;
    bool TakeClose();

private:
    wxWindow* m_pMainWindow = nullptr;
    std::function<void()> m_beforeDispatch;
    std::atomic<bool> m_bClosePending{false};
    std::atomic<bool> m_bWoken{false};
    // Waits outside a running event loop (start-up, shutdown) sleep on this.
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

// The wx window behind a core window handle, or nullptr.
wxWindow* ToWxWindow(CWnd* wnd);
