#pragma once
// The tests' desktop: every box, window, text and bar message is recorded in
// order, so a test can assert the exact sequence a user would have seen, and boxes
// are answered as the test says. Unlike the desktop in force when none is
// installed, it says Yes to a question unless told otherwise: the tests download.

#include "platform/CEventDesktop.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CHeadlessDesktop : public CEventDesktop
{
public:
    using BoxAnswerer = std::function<int(const std::string& text, const std::string& caption, UINT type)>;

    CHeadlessDesktop();
    ~CHeadlessDesktop() override;

    // Boxes are answered by this function; by default OK boxes give IDOK and
    // Yes/No boxes IDYES.
    void SetBoxAnswerer(BoxAnswerer answerer);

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
    void Report(const DesktopEvent& event) final;
    int AnswerBox(const std::string& text, const std::string& caption, UINT type) final;

    mutable std::mutex m_mutex;
    std::vector<DesktopEvent> m_events;
    bool m_bKeepEvents = true;
    BoxAnswerer m_answerer;
};
