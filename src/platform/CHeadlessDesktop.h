#pragma once
// A desktop without a display: used by the command-line tool and the tests.
// Every box, window, text and bar message is recorded in order, so a test can
// assert the exact sequence a user would have seen.

#include "platform/IDesktop.h"
#include "platform/ProgressBarState.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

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
    bool hasParent = false;
};

class CHeadlessDesktop : public IDesktop
{
public:
    using BoxAnswerer = std::function<int(const std::string& text, const std::string& caption, UINT type)>;

    CHeadlessDesktop();
    ~CHeadlessDesktop() override;

    int MessageBox(const std::string& text, const std::string& caption, UINT type) override;
    void PostMessageBox(const std::string& text, const std::string& caption, UINT type) override;
    std::unique_ptr<IDialogWindow> CreateDialogWindow(const DialogTemplate& tmpl, CWnd* parent) override;
    PendingMessage PeekMessage() override;
    bool DispatchMessage() override;
    void WaitMessage(unsigned timeoutMs) override;
    void Wake() override;

    // Boxes are answered by this function; by default OK boxes give IDOK and
    // Yes/No boxes IDYES.
    void SetBoxAnswerer(BoxAnswerer answerer);
    // Queue a message for the user-interface thread (any thread).
    void PostTask(std::function<void()> task);
    // Queue a close request (WM_CLOSE); the waits see it and leave it queued.
    void PostClose();
    // Removes a pending close request, as the main loop does when it handles it.
    bool TakeClose();

    // false: events still reach OnEvent but are not kept (long runs, benchmarks).
    void SetKeepEvents(bool keep);

    std::vector<DesktopEvent> Events() const;
    // Events as text lines, one per event, for exact sequence assertions:
    //   box|CAPTION|TYPE|TEXT, create|TEMPLATE, text|ID|TEXT, show|ID|0/1,
    //   bar|ID|POS|MIN|MAX (state after the message), destroy|TEMPLATE
    std::vector<std::string> Log() const;
    std::vector<std::string> BoxTexts() const;
    void ClearEvents();

protected:
    // Called for every event as it is recorded (on the thread that caused it).
    virtual void OnEvent(const DesktopEvent&) {}

private:
    class Window;
    friend class Window;
    void Record(DesktopEvent event);

    struct Message
    {
        bool close = false;
        std::function<void()> task;
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Message> m_queue;
    bool m_bWoken = false;
    int m_nWindows = 0;
    std::vector<DesktopEvent> m_events;
    bool m_bKeepEvents = true;
    BoxAnswerer m_answerer;
};
