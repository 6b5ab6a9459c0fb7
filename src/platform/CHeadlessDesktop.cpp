#include "platform/CHeadlessDesktop.h"

#include <chrono>
#include <cstdio>

class CHeadlessDesktop::Window : public IDialogWindow
{
public:
    Window(CHeadlessDesktop& desktop, const DialogTemplate& tmpl, int serial)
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

    ~Window() override
    {
        DesktopEvent e{DesktopEvent::Destroy};
        Fill(e);
        m_desktop.Record(std::move(e));
    }

    void SetItemText(int id, const std::string& text) override
    {
        m_texts[id] = text;
        DesktopEvent e{DesktopEvent::Text};
        Fill(e);
        e.item = id;
        e.text = text;
        m_desktop.Record(std::move(e));
    }

    std::string GetItemText(int id) const override
    {
        const auto it = m_texts.find(id);
        return it == m_texts.end() ? std::string() : it->second;
    }

    void ShowItem(int id, bool show) override
    {
        DesktopEvent e{DesktopEvent::Show};
        Fill(e);
        e.item = id;
        e.wParam = show ? 1 : 0;
        m_desktop.Record(std::move(e));
    }

    LRESULT SendItemMessage(int id, UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        ProgressBarState& bar = m_bars[id];
        const LRESULT result = bar.Apply(msg, wParam, lParam);
        DesktopEvent e{DesktopEvent::Bar};
        Fill(e);
        e.item = id;
        e.type = msg;
        e.wParam = wParam;
        e.lParam = lParam;
        e.bar = bar;
        m_desktop.Record(std::move(e));
        return result;
    }

private:
    void Fill(DesktopEvent& e) const
    {
        e.window = m_nSerial;
        e.templateId = m_nTemplate;
    }

    CHeadlessDesktop& m_desktop;
    int m_nTemplate;
    int m_nSerial;
    std::map<int, std::string> m_texts;
    std::map<int, ProgressBarState> m_bars;
};

CHeadlessDesktop::CHeadlessDesktop() = default;
CHeadlessDesktop::~CHeadlessDesktop() = default;

void CHeadlessDesktop::Record(DesktopEvent event)
{
    {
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

int CHeadlessDesktop::MessageBox(const std::string& text, const std::string& caption, UINT type)
{
    DesktopEvent e{DesktopEvent::Box};
    e.text = text;
    e.caption = caption.empty() ? kAppName : caption;
    e.type = type;
    const std::string shownCaption = e.caption;
    Record(std::move(e));

    BoxAnswerer answerer;
    {
        std::lock_guard lock(m_mutex);
        answerer = m_answerer;
    }
    if (answerer)
        return answerer(text, shownCaption, type);
    return (type & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
}

void CHeadlessDesktop::PostMessageBox(const std::string& text, const std::string& caption, UINT type)
{
    PostTask([this, text, caption, type] { MessageBox(text, caption, type); });
}

std::unique_ptr<IDialogWindow> CHeadlessDesktop::CreateDialogWindow(const DialogTemplate& tmpl, CWnd* parent)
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
    Record(std::move(e));
    return window;
}

PendingMessage CHeadlessDesktop::PeekMessage()
{
    std::lock_guard lock(m_mutex);
    if (m_queue.empty())
        return PendingMessage::None;
    for (const Message& m : m_queue)
        if (m.close)
            return PendingMessage::Close;
    return PendingMessage::Other;
}

bool CHeadlessDesktop::DispatchMessage()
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
    task();
    return true;
}

void CHeadlessDesktop::WaitMessage(unsigned timeoutMs)
{
    std::unique_lock lock(m_mutex);
    const auto ready = [this] {
        if (m_bWoken)
            return true;
        for (const Message& m : m_queue)
            if (!m.close)
                return true;
        return false;
    };
    m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    m_bWoken = false;
}

void CHeadlessDesktop::Wake()
{
    {
        std::lock_guard lock(m_mutex);
        m_bWoken = true;
    }
    m_cv.notify_all();
}

void CHeadlessDesktop::SetBoxAnswerer(BoxAnswerer answerer)
{
    std::lock_guard lock(m_mutex);
    m_answerer = std::move(answerer);
}

void CHeadlessDesktop::PostTask(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(Message{false, std::move(task)});
    }
    m_cv.notify_all();
}

void CHeadlessDesktop::PostClose()
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(Message{true, {}});
    }
    m_cv.notify_all();
}

bool CHeadlessDesktop::TakeClose()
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

std::vector<DesktopEvent> CHeadlessDesktop::Events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::vector<std::string> CHeadlessDesktop::Log() const
{
    std::vector<std::string> lines;
    // Events returns a copy, so no lock is held here and events reported meanwhile are left out.
    for (const DesktopEvent& e : Events()) {
        char buf[96];
        switch (e.kind) {
        case DesktopEvent::Box:
            // Only numbers pass through the fixed buffer; texts of any length are joined as
            // strings. Caption Setup, type 0x24 and text Go give "box|Setup|0x24|Go", while type 0
            // prints as plain 0.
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
