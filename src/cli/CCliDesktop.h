#pragma once
// The desktop of brisel-cli: message-box texts go to stderr as they stand,
// Status-window texts and progress to stderr (a bar on a terminal; without one only
// the texts). Nothing is kept, so long runs stay small.

#include "platform/CHeadlessDesktop.h"

#include <cstdio>

class CCliDesktop : public CHeadlessDesktop
{
public:
    explicit CCliDesktop(std::FILE* out = stderr);
    ~CCliDesktop() override;

    // Yes/No boxes are answered with this (the question is shown all the same).
    void SetYesNoAnswer(int answer) { m_nYesNo = answer; }

protected:
    void OnEvent(const DesktopEvent& event) override;

private:
    void EndBar();

    std::FILE* m_pOut;
    bool m_bTerminal;
    int m_nYesNo = IDNO;
    int m_nShownPercent = -1;  // of the bar on the line, -1 when none is drawn
};
