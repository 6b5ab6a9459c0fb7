#pragma once
// What the core needs from a desktop, as narrow interfaces. The wx program, the
// command-line tool and the tests each install one implementation.

#include "platform/DialogTemplate.h"
#include "platform/Win32Defs.h"

#include <memory>
#include <string>

// An owner window as the core sees it: only a handle to pass back to the desktop.
class CWnd
{
public:
    virtual ~CWnd() = default;
};

// What a bar of a Status window counts, as the window's owner says. A front end that
// draws bars its own way (brisel-cli) shows bytes with their rate and leaves out a
// bar whose text says all; none guesses it from the texts. Said of a text item, it
// makes that text the line that reports the count.
enum class BarCounts
{
    Unstated,
    Steps,
    Records,
    Bytes,
    Files,
    Milliseconds,
};

// A modeless window built from a dialog template, shown and centred when created.
// Controls are addressed by their numeric ids. Destroying the object removes the window.
class IDialogWindow
{
public:
    virtual ~IDialogWindow() = default;
    virtual void SetItemText(int id, const std::string& text) = 0;
    virtual std::string GetItemText(int id) const = 0;
    virtual void ShowItem(int id, bool show) = 0;
    // Progress-bar messages (PBM_*) to the control; returns the control's answer.
    virtual LRESULT SendItemMessage(int id, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
    // What the item counts from now on; nothing changes on the screen.
    virtual void SetItemCounts(int, BarCounts) {}
};

// The next message queued for the user-interface thread, as the waits classify it.
enum class PendingMessage
{
    None,
    Close,  // a close, quit or Exit request: seen by the waits, never consumed by them
    Other,
};

class IDesktop
{
public:
    virtual ~IDesktop() = default;

    // Modal box on the user-interface thread; an empty caption means the application's name.
    virtual int MessageBox(const std::string& text, const std::string& caption, UINT type) = 0;
    // From any thread: the box is shown later by the user-interface thread.
    virtual void PostMessageBox(const std::string& text, const std::string& caption, UINT type) = 0;
    // A Yes/No box whose answer the command was given beforehand: shown with that
    // answer, not asked. A desktop that keeps no account of boxes shows nothing.
    virtual void ShowAnsweredBox(const std::string&, const std::string&, UINT, int) {}

    virtual std::unique_ptr<IDialogWindow> CreateDialogWindow(const DialogTemplate& tmpl, CWnd* parent) = 0;

    // Message pump of the user-interface thread.
    virtual PendingMessage PeekMessage() = 0;
    // Removes and dispatches one message other than a pending close; false when there is none.
    virtual bool DispatchMessage() = 0;
    // Blocks until a message is pending, Wake() was called, or timeoutMs has passed.
    virtual void WaitMessage(unsigned timeoutMs) = 0;
    // Any thread: ends a WaitMessage early (for instance when a byte has arrived).
    virtual void Wake() = 0;

    virtual void BeginWaitCursor() {}
    virtual void EndWaitCursor() {}
};

// The desktop in force on the calling thread: its own, when it has one, else the
// process's. Until one is installed a headless desktop answers.
IDesktop& Desktop();
// Installs the process's desktop (not owned); nullptr restores the built-in headless one.
void SetDesktop(IDesktop* desktop);
// Installs a desktop for the calling thread only (not owned; nullptr: the process's
// again) and returns the one it replaces. Parallel downloads each run with their own,
// so nothing one of them shows or waits for reaches another. A thread a command
// starts for its link takes the desktop of the thread that started it.
IDesktop* SetThreadDesktop(IDesktop* desktop);
IDesktop* GetThreadDesktop();

// The calling thread's own desktop for as long as it exists; nullptr changes nothing.
class CThreadDesktopScope
{
public:
    explicit CThreadDesktopScope(IDesktop* desktop)
        : m_bInstalled(desktop != nullptr), m_previous(desktop ? SetThreadDesktop(desktop) : nullptr)
    {
    }
    ~CThreadDesktopScope()
    {
        if (m_bInstalled)
            SetThreadDesktop(m_previous);
    }
    CThreadDesktopScope(const CThreadDesktopScope&) = delete;
    CThreadDesktopScope& operator=(const CThreadDesktopScope&) = delete;

private:
    bool m_bInstalled;
    IDesktop* m_previous;
};

// The application's name, caption of every box that has none of its own.
inline constexpr const char* kAppName = "Brisel";

// Dispatches at most one waiting message; returns whether one was dispatched.
bool PumpOneMessage();
