#pragma once
// A desktop without a display: its windows keep their texts and bars, and every
// box, window, text and bar message becomes an event, in order, for a subclass to
// keep (the tests' recorder) or to print (brisel-cli). The message queue of the
// user-interface thread is its own.

#include "platform/IDesktop.h"
#include "platform/ProgressBarState.h"
#include "platform/WakeSignal.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>

struct DesktopEvent
{
    enum Kind { Box, Create, Text, Show, Bar, Destroy };
    explicit DesktopEvent(Kind k = Box) : kind(k) {}
    Kind kind;
    int window = 0;      // serial number of the window, from 1
    int templateId = 0;  // of that window
    int item = 0;
    std::string text;    // box text, control text
    std::string caption; // box caption (the application's name when none was given)
    UINT type = 0;       // box type, or the PBM_* message
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    ProgressBarState bar;  // the bar after the message
    BarCounts counts = BarCounts::Unstated;  // what the item counts, as its owner said
    int answer = 0;        // a box answered beforehand: its answer; 0 for one that is asked
    bool hasParent = false;
};

class CEventDesktop : public IDesktop
{
public:
    CEventDesktop();
    ~CEventDesktop() override;

    int MessageBox(const std::string& text, const std::string& caption, UINT type) override;
    void ShowAnsweredBox(const std::string& text, const std::string& caption, UINT type, int answer) override;
    void PostMessageBox(const std::string& text, const std::string& caption, UINT type) override;
    std::unique_ptr<IDialogWindow> CreateDialogWindow(const DialogTemplate& tmpl, CWnd* parent) override;
    PendingMessage PeekMessage() override;
    bool DispatchMessage() override;
    void WaitMessage(unsigned timeoutMs) override;
    void Wake() override;

    // Queue a message for the user-interface thread (any thread).
    void PostTask(std::function<void()> task);
    // Queue a close request (WM_CLOSE); the waits see it and leave it queued.
    void PostClose();
    // Removes a pending close request, as the main loop does when it handles it.
    bool TakeClose();

protected:
    // Every event as it happens, on the thread that caused it.
    virtual void Report(const DesktopEvent& event) = 0;
    // The answer to a box once it is reported; by default IDNO for Yes/No (a question
    // nobody was asked has no Yes), else IDOK.
    virtual int AnswerBox(const std::string& text, const std::string& caption, UINT type);

private:
    class Window;
    friend class Window;

    struct Message
    {
        bool close = false;
        std::function<void()> task;
    };

    std::mutex m_mutex;
    std::deque<Message> m_queue;
    CWakeSignal m_wake;
    int m_nWindows = 0;
};
