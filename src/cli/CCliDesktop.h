#pragma once
// The desktop of brisel-cli: box texts and Status-window texts go to stderr as they
// stand. A bar is drawn on a terminal only, as its owner said it counts: bytes with
// the percentage, the bytes done, the rate and the time left; a bar of files not at
// all (its text says it); a wait (milliseconds) as a percentage; any other with the
// percentage and the time left. The bar stays the last line: texts are written above
// it. A bar that never moves is never drawn; when its stage ends (its window goes,
// its range is set anew) a bar of work stays as it ended and a wait's bar is wiped,
// so no empty or stale bar is left on the screen. Without a terminal the lines that
// report a byte count come at most once a second (the last one always), so a log
// stays readable. A terminal that takes no escape sequences (TERM=dumb, NO_COLOR)
// gets the bar redrawn with a carriage return and blanks. Quiet, only boxes are written. A Yes/No box is asked on the
// controlling terminal. Nothing is kept, so long runs stay small.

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
    // No Status-window texts and no bars from now on; boxes still.
    void SetQuiet(bool quiet) { m_bQuiet = quiet; }
    // A line of the program's own (a trace line, with its line end) into the same
    // stream: above the bar, which is drawn again below it.
    void PrintAboveBar(const std::string& line);

    // Also what a download run on another thread reports while this desktop's own
    // thread waits for it: drawn and asked here alike.
    void Report(const DesktopEvent& event) override;
    int AnswerBox(const std::string& text, const std::string& caption, UINT type) override;

private:
    using Clock = std::chrono::steady_clock;
    struct Bar
    {
        Clock::time_point start;
        BarCounts counts = BarCounts::Unstated;
    };

    void EndLine();
    // The bar line on screen: wiped (kept to be drawn again), drawn again, or ended
    // as its stage ends.
    void WipeBar();
    void RedrawBar();
    void FinishBar();
    void PrintBox(const DesktopEvent& event);
    void PrintText(const DesktopEvent& event);
    void PrintCountLine(const std::string& text);
    void DrawBar(const DesktopEvent& event);
    std::string BarLine(const DesktopEvent& event, const Bar& bar, Clock::time_point now) const;

    std::FILE* m_pOut;
    bool m_bTerminal;
    bool m_bAnsi;                   // the terminal takes "erase to end of line"
    std::size_t m_nShownWidth = 0;  // without it: how far the bar line has been written
    bool m_bQuiet = false;
    bool m_bQuestionStopped = false;
    bool m_bBarDrawn = false;       // m_barLine stands on the last line of the screen
    std::string m_barLine;          // the bar of the stage in progress, without \r
    int m_nBarWindow = 0;           // whose it is
    BarCounts m_barCounts = BarCounts::Unstated;
    Clock::time_point m_lastDraw{};
    std::map<int, Bar> m_bars;      // by window
    Clock::time_point m_lastCountLine{};
    std::string m_pendingCountLine;  // held back without a terminal
};
