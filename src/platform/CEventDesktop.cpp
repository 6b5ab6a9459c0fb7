#include "platform/CEventDesktop.h"

#include <map>

// Reports through the desktop reference even from its destructor, so the desktop must outlive its
// windows.
class CEventDesktop::Window : public IDialogWindow
{
public:
    Window(CEventDesktop& desktop, const DialogTemplate& tmpl, int serial)
        : m_desktop(desktop), m_nTemplate(tmpl.id), m_nSerial(serial)
    {
        for (const DialogControl& c : tmpl.controls) {
            if (c.id < 0)
                continue;
            if (c.kind == DialogControl::ProgressBar)
                m_bars[c.id] = ProgressBarState{};
            else
                m_texts[c.id] = c.text;
        }
    }

    ~Window() override { m_desktop.Report(Make(DesktopEvent::Destroy, 0)); }

    void SetItemText(int id, const std::string& text) override
    {
        m_texts[id] = text;
        DesktopEvent e = Make(DesktopEvent::Text, id);
        e.text = text;
        m_desktop.Report(e);
    }

    std::string GetItemText(int id) const override
    {
        const auto it = m_texts.find(id);
        return it == m_texts.end() ? std::string() : it->second;
    }

    void ShowItem(int id, bool show) override
    {
        DesktopEvent e = Make(DesktopEvent::Show, id);
        e.wParam = show ? 1 : 0;
        m_desktop.Report(e);
    }

    LRESULT SendItemMessage(int id, UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        // An id without a bar gets a default one here, so Apply has a state to work on.
        ProgressBarState& bar = m_bars[id];
        const LRESULT result = bar.Apply(msg, wParam, lParam);
        DesktopEvent e = Make(DesktopEvent::Bar, id);
        e.type = msg;
        e.wParam = wParam;
        e.lParam = lParam;
        e.bar = bar;
        m_desktop.Report(e);
        return result;
    }

    void SetItemCounts(int id, BarCounts counts) override { m_counts[id] = counts; }

private:
    // Item 0 is passed for the window as a whole. The event's counts stay Unstated until
    // SetItemCounts has been called for the item, so the owner must call it before the first
    // message that needs them.
    DesktopEvent Make(DesktopEvent::Kind kind, int item) const
    {
        DesktopEvent e{kind};
        e.window = m_nSerial;
        e.templateId = m_nTemplate;
        e.item = item;
        if (const auto it = m_counts.find(item); it != m_counts.end())
            e.counts = it->second;
        return e;
    }

    CEventDesktop& m_desktop;
    int m_nTemplate;
    int m_nSerial;
    std::map<int, std::string> m_texts;
    std::map<int, ProgressBarState> m_bars;
    std::map<int, BarCounts> m_counts;
};

CEventDesktop::CEventDesktop() = default;
CEventDesktop::~CEventDesktop() = default;

int CEventDesktop::AnswerBox(const std::string&, const std::string&, UINT type)
{
    return (type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
}

int CEventDesktop::MessageBox(const std::string& text, const std::string& caption, UINT type)
{
    DesktopEvent e{DesktopEvent::Box};
    e.text = text;
    e.caption = caption.empty() ? kAppName : caption;
    e.type = type;
    Report(e);
    // The answerer gets the caption as reported, with the application's name already filled in.
    return AnswerBox(text, e.caption, type);
}

// Does not call AnswerBox: the answer is already known and only travels with the event.
void CEventDesktop::ShowAnsweredBox(const std::string& text, const std::string& caption, UINT type, int answer)
{
    DesktopEvent e{DesktopEvent::Box};
    e.text = text;
    e.caption = caption.empty() ? kAppName : caption;
    e.type = type;
    e.answer = answer;
    Report(e);
}

void CEventDesktop::PostMessageBox(const std::string& text, const std::string& caption, UINT type)
{
    // The strings are captured by value because the task runs later, when the caller's own may be
    // gone.
    PostTask([this, text, caption, type] { MessageBox(text, caption, type); });
}

std::unique_ptr<IDialogWindow> CEventDesktop::CreateDialogWindow(const DialogTemplate& tmpl, CWnd* parent)
{
    int serial;
    {
        std::lock_guard lock(m_mutex);
        serial = ++m_nWindows;
    }
    auto window = std::make_unique<Window>(*this, tmpl, serial);
    DesktopEvent e{DesktopEvent::Create};
    e.window = serial;
    e.templateId = tmpl.id;
    e.hasParent = parent != nullptr;
    Report(e);
    return window;
}

PendingMessage CEventDesktop::PeekMessage()
{
    std::lock_guard lock(m_mutex);
    if (m_queue.empty())
        return PendingMessage::None;
    // A close anywhere in the queue outranks the tasks before it: with a task first and a close
    // second the result is Close, although DispatchMessage would still run the task.
    for (const Message& m : m_queue)
        if (m.close)
            return PendingMessage::Close;
    return PendingMessage::Other;
}

// Runs the oldest task and steps over closes: with a close, task A and task B queued, it runs A
// and leaves the close and B.
bool CEventDesktop::DispatchMessage()
{
    std::function<void()> task;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            if (it->close)
                continue;  // a close waits for the main loop
            task = std::move(it->task);
            m_queue.erase(it);
            break;
        }
    }
    if (!task)
        return false;
    // The lock is released by now. The task may post, peek or dispatch again, which would deadlock
    // on the non-recursive mutex if it were still held.
    task();
    return true;
}

void CEventDesktop::WaitMessage(unsigned timeoutMs)
{
    {
        std::lock_guard lock(m_mutex);
        for (const Message& m : m_queue) {
            if (!m.close) {
                m_wake.Take();
                return;
            }
        }
    }
    // A task posted after the look above raises the signal, which ends this wait at once.
    m_wake.Wait(timeoutMs);
}

void CEventDesktop::Wake()
{
    m_wake.Raise();
}

void CEventDesktop::PostTask(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(Message{false, std::move(task)});
    }
    m_wake.Raise();
}

void CEventDesktop::PostClose()
{
    // No raise: a wait sees the close the next time it looks, and leaves it queued for
    // the main loop.
    std::lock_guard lock(m_mutex);
    m_queue.push_back(Message{true, {}});
}

// Takes one close per call, the oldest; two posted closes need two calls.
bool CEventDesktop::TakeClose()
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (it->close) {
            m_queue.erase(it);
            return true;
        }
    }
    return false;
}
