#pragma once
// The desktop of one download among several: what its Status windows and boxes say
// goes to the shared display under its port's name, and its Yes/No question is
// asked there. Its message queue and waits are its own, so a download never wakes
// or dispatches for another.

#include "platform/CEventDesktop.h"

#include <cstddef>

class CPortsDisplay;

class CPortDesktop : public CEventDesktop
{
public:
    CPortDesktop(CPortsDisplay& display, std::size_t port);

    // A stop cut the question short: the drive was left where a No leaves it.
    bool WasQuestionStopped() const { return m_bQuestionStopped; }

private:
    void Report(const DesktopEvent& event) override;
    int AnswerBox(const std::string& text, const std::string& caption, UINT type) override;

    CPortsDisplay& m_display;
    std::size_t m_nPort;
    bool m_bQuestionStopped = false;
};
