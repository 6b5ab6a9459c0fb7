#pragma once
// The desktop of `brisel-cli download`: box and Status-window texts go to stderr as
// they stand; a bar that counts bytes is drawn on a terminal with the bytes done and
// the rate, and without a terminal the byte lines come at most once a second (and
// the last one always), so a log stays readable.

#include "platform/CHeadlessDesktop.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

class CCliProgressDesktop : public CHeadlessDesktop
{
public:
    // ask: the answer to a Yes/No box (IDYES or IDNO), asked when it is shown.
    CCliProgressDesktop(std::FILE* out, bool terminal, std::function<int(const std::string& question)> ask);
    ~CCliProgressDesktop() override;

protected:
    void OnEvent(const DesktopEvent& event) override;

private:
    using Clock = std::chrono::steady_clock;
    struct Bar
    {
        Clock::time_point start;
        bool counting = false;  // the bar counts bytes, not milliseconds
    };

    void EndLine();
    void DrawBar(const DesktopEvent& event);
    void PrintText(const DesktopEvent& event);
    static bool CountsBytes(const std::string& text);

    std::FILE* m_pOut;
    bool m_bTerminal;
    bool m_bBarDrawn = false;
    std::string m_lastBar;                  // the bar line on screen
    std::map<int, Bar> m_bars;              // by window
    std::map<int, std::string> m_texts;     // last text line of each window's main text
    Clock::time_point m_lastByteLine{};
    std::string m_pendingByteLine;          // held back without a terminal
};
