#include "cli/CCliDesktop.h"

#include "cli/CliOutput.h"
#include "cli/CliPlatform.h"
#include "cli/StopSignals.h"
#include "cli/TerminalQuestion.h"
#include "platform/Text.h"

#include <unistd.h>

namespace {
constexpr int kBarWidth = 30;

std::string TimeLeft(double seconds)
{
    const long long s = static_cast<long long>(seconds + 0.5);
    if (s >= 3600)
        return Format("%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return Format("%lld:%02lld", s / 60, s % 60);
}
}

CCliDesktop::CCliDesktop(std::FILE* out)
    : m_pOut(out), m_bTerminal(::isatty(::fileno(out)) != 0), m_bAnsi(TerminalKindOf(out) == TerminalKind::Ansi)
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
    if (answer == TerminalAnswer::Stopped)
        m_bQuestionStopped = true;
    const char* said = LoggedAnswer(answer, m_bTerminal);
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
    FinishBar();
    CliFlush(m_pOut);
}

void CCliDesktop::WipeBar()
{
    // A terminal without line controls is wiped with blanks, as far as anything was drawn.
    if (m_bBarDrawn)
        CliPuts(m_pOut, m_bAnsi ? "\r\033[K" : ("\r" + std::string(m_nShownWidth, ' ') + "\r").c_str());
    m_bBarDrawn = false;
    m_nShownWidth = 0;
}

void CCliDesktop::RedrawBar()
{
    if (m_barLine.empty() || m_bBarDrawn)
        return;
    if (m_bAnsi) {
        CliPuts(m_pOut, ("\r" + m_barLine + "\033[K").c_str());
    } else {
        const std::size_t blanks = m_nShownWidth > m_barLine.size() ? m_nShownWidth - m_barLine.size() : 0;
        CliPuts(m_pOut, ("\r" + m_barLine + std::string(blanks, ' ')).c_str());
        m_nShownWidth = std::max(m_nShownWidth, m_barLine.size());
    }
    m_bBarDrawn = true;
}

void CCliDesktop::FinishBar()
{
    if (m_bBarDrawn) {
        // What was waited for came or did not: the time it took says nothing more.
        if (m_barCounts == BarCounts::Milliseconds)
            WipeBar();
        else
            CliPuts(m_pOut, "\n");
    }
    m_bBarDrawn = false;
    m_nShownWidth = 0;
    m_barLine.clear();
    m_nBarWindow = 0;
}

void CCliDesktop::PrintAboveBar(const std::string& line)
{
    WipeBar();
    CliPuts(m_pOut, line.c_str());
    RedrawBar();
    CliFlush(m_pOut);
}

void CCliDesktop::Report(const DesktopEvent& event)
{
    if (m_bQuiet && event.kind != DesktopEvent::Box)
        return;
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
        // Another window's bar goes on.
        if (event.window == m_nBarWindow || !m_bBarDrawn)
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
        if (!m_pendingCountLine.empty()) {
            CliPrintf(m_pOut, "%s\n", m_pendingCountLine.c_str());
            m_pendingCountLine.clear();
        }
        // Above the bar, which goes on below it.
        WipeBar();
        CliPrintf(m_pOut, "%s\n", event.text.c_str());
        RedrawBar();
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

std::string CCliDesktop::BarLine(const DesktopEvent& event, const Bar& bar, Clock::time_point now) const
{
    const double fraction = event.bar.Fraction();
    std::string line = BarText(fraction, kBarWidth) + Format(" %3d%%", static_cast<int>(fraction * 100.0));
    if (bar.counts == BarCounts::Milliseconds)
        return line;  // a limit, not work: nothing to go by
    const double seconds = std::chrono::duration<double>(now - bar.start).count();
    const long long done = static_cast<long long>(event.bar.nPos) - event.bar.nMin;
    const long long total = static_cast<long long>(event.bar.nMax) - event.bar.nMin;
    if (bar.counts == BarCounts::Bytes) {
        line += Format("  %lld of %lld bytes", done, total);
        if (seconds > 0.0)
            line += "  " + TransferRate(static_cast<double>(done) / seconds);
    }
    if (done > 0 && done < total && seconds > 0.0)
        line += "  " + TimeLeft(seconds * static_cast<double>(total - done) / static_cast<double>(done)) + " left";
    return line;
}

void CCliDesktop::DrawBar(const DesktopEvent& event)
{
    if (event.counts == BarCounts::Files)
        return;  // its text line says it
    Bar& bar = m_bars[event.window];
    const bool restart = event.type == PBM_SETRANGE32 || event.type == PBM_SETRANGE || event.counts != bar.counts;
    const Clock::time_point now = Clock::now();
    if (restart)
        bar.start = now;
    bar.counts = event.counts;
    if (!m_bTerminal)
        return;
    // Another window's bar, or this one's next stage: the stage before ends here.
    if (restart || event.window != m_nBarWindow)
        FinishBar();
    if (restart || event.bar.nPos <= event.bar.nMin)
        return;  // nothing has moved yet
    const std::string line = BarLine(event, bar, now);
    if (m_bBarDrawn && line == m_barLine)
        return;  // nothing a reader could see has changed
    // The rate and time left change with every block: a few redraws a second say
    // as much, unless the percentage moved.
    const bool samePercent = m_bBarDrawn && line.compare(0, kBarWidth + 7, m_barLine, 0, kBarWidth + 7) == 0;
    if (samePercent && now - m_lastDraw < std::chrono::milliseconds(250))
        return;
    m_barLine = line;
    m_nBarWindow = event.window;
    m_barCounts = bar.counts;
    m_lastDraw = now;
    m_bBarDrawn = false;
    RedrawBar();
    CliFlush(m_pOut);
}
