#include "cli/CCliDesktop.h"

#include "cli/CliOutput.h"
#include "cli/StopSignals.h"
#include "cli/TerminalQuestion.h"
#include "platform/Text.h"

#include <unistd.h>

namespace {
constexpr int kBarWidth = 30;

std::string Rate(double bytesPerSecond)
{
    if (bytesPerSecond >= 1024.0 * 1024.0)
        return Format("%.1f MB/s", bytesPerSecond / (1024.0 * 1024.0));
    if (bytesPerSecond >= 1024.0)
        return Format("%.1f kB/s", bytesPerSecond / 1024.0);
    return Format("%.0f B/s", bytesPerSecond);
}
}

CCliDesktop::CCliDesktop(std::FILE* out) : m_pOut(out), m_bTerminal(::isatty(::fileno(out)) != 0)
{
}

CCliDesktop::~CCliDesktop()
{
    EndLine();
}

// Asked on the controlling terminal; the log gets the answer when it is not that
// terminal. Without a terminal, or when it gives no answer, the answer is No: a
// drive is never started unasked.
int CCliDesktop::AnswerBox(const std::string& text, const std::string&, UINT type)
{
    if ((type & MB_TYPEMASK) != MB_YESNO)
        return IDOK;
    EndLine();
    const TerminalAnswer answer = AskOnTerminal(text, GetStopFd());
    const char* said = nullptr;
    switch (answer) {
    case TerminalAnswer::Yes:
        said = m_bTerminal ? nullptr : "Yes";
        break;
    case TerminalAnswer::No:
        said = m_bTerminal ? nullptr : "No";
        break;
    case TerminalAnswer::NoTerminal:
        said = "No (no terminal; give --yes or --no)";
        break;
    case TerminalAnswer::Closed:
        said = "No (the terminal gave no answer)";
        break;
    case TerminalAnswer::Stopped:
        m_bQuestionStopped = true;
        said = "No (interrupted)";
        break;
    }
    if (said)
        CliPrintf(m_pOut, "%s %s\n", text.c_str(), said);
    return answer == TerminalAnswer::Yes ? IDYES : IDNO;
}

void CCliDesktop::EndLine()
{
    if (!m_pendingCountLine.empty()) {
        CliPrintf(m_pOut, "%s\n", m_pendingCountLine.c_str());
        m_pendingCountLine.clear();
    }
    if (m_bBarDrawn)
        CliPuts(m_pOut, "\n");
    m_bBarDrawn = false;
    m_lastBar.clear();
    CliFlush(m_pOut);
}

void CCliDesktop::Report(const DesktopEvent& event)
{
    switch (event.kind) {
    case DesktopEvent::Box:
        PrintBox(event);
        break;
    case DesktopEvent::Text:
        PrintText(event);
        break;
    case DesktopEvent::Bar:
        DrawBar(event);
        break;
    case DesktopEvent::Destroy:
        EndLine();
        m_bars.erase(event.window);
        break;
    case DesktopEvent::Create:
    case DesktopEvent::Show:
        break;
    }
}

void CCliDesktop::PrintBox(const DesktopEvent& event)
{
    EndLine();
    if (event.answer != 0)
        CliPrintf(m_pOut, "%s %s\n", event.text.c_str(), event.answer == IDYES ? "Yes" : "No");
    else if ((event.type & MB_TYPEMASK) != MB_YESNO)  // a question is shown when it is asked
        CliPrintf(m_pOut, "%s\n", event.text.c_str());
}

void CCliDesktop::PrintText(const DesktopEvent& event)
{
    if (event.counts != BarCounts::Bytes) {
        EndLine();
        CliPrintf(m_pOut, "%s\n", event.text.c_str());
        CliFlush(m_pOut);
    } else if (!m_bTerminal) {
        PrintCountLine(event.text);
    }
    // On a terminal the bar line shows the same count.
}

void CCliDesktop::PrintCountLine(const std::string& text)
{
    // One line a second; the one held back comes with the next text.
    const Clock::time_point now = Clock::now();
    if (now - m_lastCountLine < std::chrono::seconds(1)) {
        m_pendingCountLine = text;
        return;
    }
    m_pendingCountLine.clear();
    m_lastCountLine = now;
    CliPrintf(m_pOut, "%s\n", text.c_str());
    CliFlush(m_pOut);
}

void CCliDesktop::DrawBar(const DesktopEvent& event)
{
    if (event.counts == BarCounts::Files)
        return;  // its text line says it
    Bar& bar = m_bars[event.window];
    if (event.type == PBM_SETRANGE32 || event.type == PBM_SETRANGE || event.counts != bar.counts)
        bar.start = Clock::now();
    bar.counts = event.counts;
    if (!m_bTerminal || event.type == PBM_SETRANGE32 || event.type == PBM_SETRANGE)
        return;
    const double fraction = event.bar.Fraction();
    const int filled = static_cast<int>(fraction * kBarWidth + 0.5);
    std::string line = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kBarWidth - filled), ' ') + "]";
    if (bar.counts == BarCounts::Bytes) {
        const double seconds = std::chrono::duration<double>(Clock::now() - bar.start).count();
        const int done = event.bar.nPos - event.bar.nMin;
        line += Format(" %d of %d bytes  %s", done, event.bar.nMax - event.bar.nMin,
                       Rate(seconds > 0.0 ? done / seconds : 0.0).c_str());
    } else {
        line += Format(" %3d%%", static_cast<int>(fraction * 100.0 + 0.5));
    }
    if (m_bBarDrawn && line == m_lastBar)
        return;  // nothing a reader could see has changed
    m_lastBar = line;
    line += "\033[K";  // clears what a longer line before left
    CliPuts(m_pOut, line.c_str());
    CliFlush(m_pOut);
    m_bBarDrawn = true;
}
