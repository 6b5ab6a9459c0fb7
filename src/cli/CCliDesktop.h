#pragma once
// The desktop of brisel-cli: box texts and Status-window texts go to stderr as they
// stand. A bar is drawn on a terminal only, as its owner said it counts: bytes with
// the bytes done and the rate, a bar of files not at all (its text says it), any
// other as a percentage. Without a terminal the lines that report a byte count come
// at most once a second (the last one always), so a log stays readable. A Yes/No
// box is asked on the controlling terminal. Nothing is kept, so long runs stay small.

#include "platform/CEventDesktop.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

class CCliDesktop : public CEventDesktop
{
public:
    explicit CCliDesktop(std::FILE* out = stderr);
    ~CCliDesktop() override;

    // A stop cut the last question short: the drive was left where a No leaves it.
    bool WasQuestionStopped() const { return m_bQuestionStopped; }

private:
    using Clock = std::chrono::steady_clock;
    struct Bar
    {
        Clock::time_point start;
        BarCounts counts = BarCounts::Unstated;
    };

    void Report(const DesktopEvent& event) override;
    int AnswerBox(const std::string& text, const std::string& caption, UINT type) override;

    void EndLine();
    void PrintBox(const DesktopEvent& event);
    void PrintText(const DesktopEvent& event);
    void PrintCountLine(const std::string& text);
    void DrawBar(const DesktopEvent& event);

    std::FILE* m_pOut;
    bool m_bTerminal;
    bool m_bQuestionStopped = false;
    bool m_bBarDrawn = false;
    std::string m_lastBar;         // the bar line on screen
    std::map<int, Bar> m_bars;     // by window
    Clock::time_point m_lastCountLine{};
    std::string m_pendingCountLine;  // held back without a terminal
};
