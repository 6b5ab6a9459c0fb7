#include "cli/CPortDesktop.h"

#include "cli/CPortsDisplay.h"
#include "cli/StopSignals.h"
#include "cli/TerminalQuestion.h"

CPortDesktop::CPortDesktop(CPortsDisplay& display, std::size_t port) : m_display(display), m_nPort(port) {}

void CPortDesktop::Report(const DesktopEvent& event)
{
    m_display.Report(m_nPort, event);
}

// As CCliDesktop asks: on the controlling terminal, No without one or without an
// answer; a log that is not that terminal gets the answer.
int CPortDesktop::AnswerBox(const std::string& text, const std::string&, UINT type)
{
    if ((type & MB_TYPEMASK) != MB_YESNO)
        return IDOK;
    const TerminalAnswer answer = m_display.Ask(m_nPort, text, GetStopFd());
    if (answer == TerminalAnswer::Stopped)
        m_bQuestionStopped = true;
    const char* said = LoggedAnswer(answer, m_display.IsTerminal());
    if (said)
        m_display.Say(m_nPort, text + " " + said);
    return answer == TerminalAnswer::Yes ? IDYES : IDNO;
}
