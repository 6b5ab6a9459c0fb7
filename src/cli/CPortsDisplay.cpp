#include "cli/CPortsDisplay.h"

#include "cli/CliOutput.h"
#include "cli/CliPlatform.h"
#include "cli/StopSignals.h"
#include "platform/Text.h"

#include <unistd.h>

namespace {
constexpr int kBarWidth = 20;
// Redraws of the block come at most this often, unless a text changed.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// Box texts break their lines and pad them with tabs; a line of the block holds
// only what fits on one screen line.
std::string OneLine(const std::string& text)
{
    std::string line;
    for (const char c : text) {
        if (c == '\n' || c == '\t' || c == '\r')
            line += ' ';
        else
            line += c;
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

}

CPortsDisplay::CPortsDisplay(std::FILE* out, std::vector<std::string> labels, std::optional<bool> terminal)
    : m_pOut(out), m_bTerminal(terminal.value_or(TerminalKindOf(out) == TerminalKind::Ansi)),
      m_bOnTerminal(::isatty(::fileno(out)) != 0)
{
    std::size_t width = 0;
    for (const std::string& label : labels)
        width = std::max(width, label.size() + 2);
    for (const std::string& label : labels) {
        Port port;
        port.label = "[" + label + "]";
        // In place the texts stand in one column.
        if (m_bTerminal)
            port.label.resize(width, ' ');
        m_ports.push_back(std::move(port));
    }
}

CPortsDisplay::~CPortsDisplay()
{
    End();
}

void CPortsDisplay::SetQuiet(bool quiet)
{
    std::lock_guard lock(m_mutex);
    m_bQuiet = quiet;
    // Nothing to draw in place: what is said scrolls as lines.
    if (quiet)
        m_bTerminal = false;
}

void CPortsDisplay::Report(std::size_t index, const DesktopEvent& event)
{
    std::lock_guard lock(m_mutex);
    if (m_bQuiet && event.kind != DesktopEvent::Box)
        return;
    Port& port = m_ports.at(index);
    switch (event.kind) {
    case DesktopEvent::Box:
        if (event.answer != 0)
            PrintLinesLocked(port, event.text + (event.answer == IDYES ? " Yes" : " No"));
        else if ((event.type & MB_TYPEMASK) != MB_YESNO)  // a question is shown when it is asked
            PrintLinesLocked(port, event.text);
        break;
    case DesktopEvent::Text:
        if (event.counts == BarCounts::Bytes && m_bTerminal)
            break;  // the bar shows the same count
        if (event.counts == BarCounts::Bytes) {
            // One line a second per port; the one held back comes with the next text.
            const Clock::time_point now = Clock::now();
            if (now - port.lastCountLine < std::chrono::seconds(1)) {
                port.pendingCountLine = event.text;
                break;
            }
            port.pendingCountLine.clear();
            port.lastCountLine = now;
            PrintLinesLocked(port, event.text);
        } else if (m_bTerminal) {
            port.text = OneLine(event.text);
            RedrawLocked(true);
        } else {
            FlushCountLineLocked(port);
            PrintLinesLocked(port, event.text);
        }
        break;
    case DesktopEvent::Bar:
        DrawBarLocked(port, event);
        break;
    case DesktopEvent::Destroy:
        FlushCountLineLocked(port);
        if (!port.bar.empty()) {
            port.bar.clear();
            RedrawLocked(true);
        }
        break;
    case DesktopEvent::Create:
    case DesktopEvent::Show:
        break;
    }
}

void CPortsDisplay::Say(std::size_t index, const std::string& text)
{
    std::lock_guard lock(m_mutex);
    Port& port = m_ports.at(index);
    FlushCountLineLocked(port);
    PrintLinesLocked(port, text);
}

TerminalAnswer CPortsDisplay::Ask(std::size_t index, const std::string& question, int stopFd)
{
    // Held until the answer is in, so the questions of several ports come one after the other. It
    // is taken before m_mutex, which is released during the wait so that other ports can go on
    // reporting.
    std::lock_guard asking(m_askMutex);
    std::string prompt;
    {
        std::lock_guard lock(m_mutex);
        Port& port = m_ports.at(index);
        FlushCountLineLocked(port);
        prompt = port.label.substr(0, port.label.find(']') + 1) + " " + question;
        // The question is asked below what the block showed; the block comes back after it.
        RedrawLocked(true);
        // The redraw before this has put waiting lines above the block, so they stay on the screen
        // when the block goes.
        EraseBlockLocked();
        // Set after the redraw, which would do nothing while this is true. What arrives during the
        // question is kept in the ports or in m_pendingAbove and appears after the answer.
        m_bAsking = true;
        CliFlush(m_pOut);
    }
    const TerminalAnswer answer = AskOnTerminal(prompt, stopFd);
    std::lock_guard lock(m_mutex);
    m_bAsking = false;
    RedrawLocked(true);
    return answer;
}

QuestionAnswer CPortsDisplay::AskPort(std::size_t index, const std::string& question)
{
    const TerminalAnswer answer = Ask(index, question, GetStopFd());
    if (const char* said = LoggedAnswer(answer, m_bOnTerminal))
        Say(index, question + " " + said);
    if (answer == TerminalAnswer::Stopped)
        return QuestionAnswer::Stopped;
    return answer == TerminalAnswer::Yes ? QuestionAnswer::Yes : QuestionAnswer::No;
}

void CPortsDisplay::Finish(std::size_t index, const std::string& status)
{
    std::lock_guard lock(m_mutex);
    Port& port = m_ports.at(index);
    FlushCountLineLocked(port);
    port.bar.clear();
    port.text = OneLine(status);
    RedrawLocked(true);
}

void CPortsDisplay::End()
{
    std::lock_guard lock(m_mutex);
    if (m_bEnded)
        return;
    for (Port& port : m_ports)
        FlushCountLineLocked(port);
    // A run that never started a port leaves no block behind.
    if (m_nDrawnLines > 0 || !m_pendingAbove.empty())
        RedrawLocked(true);
    m_bEnded = true;
    CliFlush(m_pOut);
}

void CPortsDisplay::PrintLinesLocked(const Port& port, const std::string& text)
{
    // Every line of a box carries its port, so a log can be read one port at a time.
    std::string lines;
    // A text without a line break gives one line, even when it is empty; a break at the end gives
    // one more line with the label alone.
    std::size_t start = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', start);
        lines += port.label.substr(0, port.label.find(']') + 1) + " " +
                 text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        lines += m_bTerminal ? "\033[K\n" : "\n";
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    if (m_bTerminal) {
        m_pendingAbove += lines;
        RedrawLocked(true);
    } else {
        CliPuts(m_pOut, lines.c_str());
        CliFlush(m_pOut);
    }
}

void CPortsDisplay::FlushCountLineLocked(Port& port)
{
    if (port.pendingCountLine.empty())
        return;
    const std::string line = std::move(port.pendingCountLine);
    port.pendingCountLine.clear();
    PrintLinesLocked(port, line);
}

void CPortsDisplay::DrawBarLocked(Port& port, const DesktopEvent& event)
{
    if (event.counts == BarCounts::Files)
        return;  // its text line says it
    const bool range = event.type == PBM_SETRANGE32 || event.type == PBM_SETRANGE;
    if (range || event.counts != port.barCounts)
        port.barStart = Clock::now();
    port.barCounts = event.counts;
    if (!m_bTerminal || range)
        return;
    const double fraction = event.bar.Fraction();
    std::string bar = BarText(fraction, kBarWidth);
    if (port.barCounts == BarCounts::Bytes) {
        const double seconds = std::chrono::duration<double>(Clock::now() - port.barStart).count();
        const int done = event.bar.nPos - event.bar.nMin;
        bar += Format(" %d of %d bytes  %s", done, event.bar.nMax - event.bar.nMin,
                      TransferRate(seconds > 0.0 ? done / seconds : 0.0).c_str());
    } else {
        bar += Format(" %3d%%", static_cast<int>(fraction * 100.0 + 0.5));
    }
    if (bar == port.bar)
        return;  // nothing a reader could see has changed
    port.bar = std::move(bar);
    RedrawLocked(false);
}

void CPortsDisplay::RedrawLocked(bool force)
{
    if (!m_bTerminal || m_bEnded || m_bAsking)
        return;
    const Clock::time_point now = Clock::now();
    if (!force && m_nDrawnLines > 0 && now - m_lastDraw < kRedrawInterval)
        return;
    m_lastDraw = now;
    std::string screen;
    // Goes back to the block's first line. A count of 0 would still move up one line, so the first
    // draw and the one after a question leave this out.
    if (m_nDrawnLines > 0)
        screen += Format("\033[%dA\r", m_nDrawnLines);
    screen += m_pendingAbove;
    m_pendingAbove.clear();
    // A line that wrapped would throw the cursor moves off: each is cut to the screen.
    const std::size_t columns = TerminalColumns(m_pOut);
    for (const Port& port : m_ports) {
        std::string line = port.label + " " + port.text;
        if (!port.bar.empty())
            line += (port.text.empty() ? "" : "  ") + port.bar;
        // Keeps the last column free: at 80 columns, a line of 80 bytes or more is cut to 79.
        if (line.size() >= columns)
            line.resize(columns - 1);
        screen += line + "\033[K\n";
    }
    m_nDrawnLines = static_cast<int>(m_ports.size());
    CliPuts(m_pOut, screen.c_str());
    CliFlush(m_pOut);
}

void CPortsDisplay::EraseBlockLocked()
{
    if (m_nDrawnLines == 0)
        return;
    CliPuts(m_pOut, Format("\033[%dA\r\033[J", m_nDrawnLines).c_str());
    // With no lines counted as drawn, the next redraw starts at the cursor and does not move up
    // over what was written since.
    m_nDrawnLines = 0;
}
