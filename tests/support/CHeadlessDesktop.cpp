/*
 * Stands in for a desktop by recording events and answering message boxes without a display.
 * Report stores an event under the mutex and then passes it to OnEvent, while AnswerBox uses the
 * installed function or a default answer. Log and BoxTexts work on the copy that Events returns,
 * so other threads may keep reporting meanwhile.
 */
#include "support/CHeadlessDesktop.h"

#include <cstdio>

CHeadlessDesktop::CHeadlessDesktop() = default;
CHeadlessDesktop::~CHeadlessDesktop() = default;

void CHeadlessDesktop::Report(const DesktopEvent& event)
{
    {
        // The lock ends before OnEvent runs, so an override may call Events or Log without locking
        // this non-recursive mutex twice.
        std::lock_guard lock(m_mutex);
        if (m_bKeepEvents)
            m_events.push_back(event);
    }
    OnEvent(event);
}

void CHeadlessDesktop::SetKeepEvents(bool keep)
{
    std::lock_guard lock(m_mutex);
    m_bKeepEvents = keep;
}

int CHeadlessDesktop::AnswerBox(const std::string& text, const std::string& caption, UINT type)
{
    BoxAnswerer answerer;
    {
        // Copied under the lock and called outside it, so the function may use this object and a
        // concurrent SetBoxAnswerer cannot destroy it during the call.
        std::lock_guard lock(m_mutex);
        answerer = m_answerer;
    }
    if (answerer)
        return answerer(text, caption, type);
    // The mask strips icon and button flags: MB_YESNO with MB_ICONQUESTION is 0x24, which masks to
    // 4 and still counts as a question.
    return (type & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
}

void CHeadlessDesktop::SetBoxAnswerer(BoxAnswerer answerer)
{
    std::lock_guard lock(m_mutex);
    m_answerer = std::move(answerer);
}

std::vector<DesktopEvent> CHeadlessDesktop::Events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::vector<std::string> CHeadlessDesktop::Log() const
{
    std::vector<std::string> lines;
    for (const DesktopEvent& e : Events()) {
        char buf[96];
        switch (e.kind) {
        case DesktopEvent::Box:
            std::snprintf(buf, sizeof buf, "|%#x|", e.type);
            lines.push_back("box|" + e.caption + buf + e.text);
            break;
        case DesktopEvent::Create:
            lines.push_back("create|" + std::to_string(e.templateId));
            break;
        case DesktopEvent::Text:
            lines.push_back("text|" + std::to_string(e.item) + "|" + e.text);
            break;
        case DesktopEvent::Show:
            lines.push_back("show|" + std::to_string(e.item) + "|" + std::to_string(e.wParam));
            break;
        case DesktopEvent::Bar:
            std::snprintf(buf, sizeof buf, "bar|%d|%d|%d|%d", e.item, e.bar.nPos, e.bar.nMin, e.bar.nMax);
            lines.emplace_back(buf);
            break;
        case DesktopEvent::Destroy:
            lines.push_back("destroy|" + std::to_string(e.templateId));
            break;
        }
    }
    return lines;
}

std::vector<std::string> CHeadlessDesktop::BoxTexts() const
{
    std::vector<std::string> texts;
    for (const DesktopEvent& e : Events())
        if (e.kind == DesktopEvent::Box)
            texts.push_back(e.text);
    return texts;
}

void CHeadlessDesktop::ClearEvents()
{
    std::lock_guard lock(m_mutex);
    m_events.clear();
}
