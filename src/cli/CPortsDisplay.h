#pragma once
// What several downloads running side by side show, one port each: the renderer of
// what a CDownloadRun reports from its port threads. This display is the one thing
// they share, and every call takes its lock.
//
// On a terminal that takes ANSI line controls each port has one line, redrawn in place (the cursor moved up over
// the block): the port, the last text of its Status window and its bar. Box texts
// and answers scroll above the block. Otherwise every line is printed as it comes,
// each prefixed with its port ("[COM2] ..."), byte counts at most once a second per
// port. A Yes/No question is asked on the controlling terminal, one at a time,
// naming its port; meanwhile the other downloads go on and the block waits.

#include "app/CDownloadRun.h"
#include "cli/TerminalQuestion.h"
#include "platform/CEventDesktop.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CPortsDisplay final : public IDownloadRunObserver
{
public:
    // terminal: whether out is drawn on in place; by default, whether out is a terminal
    // that takes the ANSI line controls (not TERM=dumb, no NO_COLOR).
    CPortsDisplay(std::FILE* out, std::vector<std::string> labels, std::optional<bool> terminal = std::nullopt);
    ~CPortsDisplay();
    CPortsDisplay(const CPortsDisplay&) = delete;
    CPortsDisplay& operator=(const CPortsDisplay&) = delete;

    bool IsTerminal() const { return m_bTerminal; }
    // As --quiet asks: no Status-window texts and no bars, for every port; boxes and
    // what the run says of a port still. Before the run starts.
    void SetQuiet(bool quiet);

    void Report(std::size_t port, const DesktopEvent& event);
    // A line of its own for the port, as a box text is shown.
    void Say(std::size_t port, const std::string& text);
    // Asked on the controlling terminal after any question of another port is answered.
    TerminalAnswer Ask(std::size_t port, const std::string& question, int stopFd);
    // The port's download has ended with this status text.
    void Finish(std::size_t port, const std::string& status);
    // The block drawn a last time, when it was drawn at all; nothing is held back any more.
    void End();

    // What a run reports: its windows, its messages and its end per port, and its
    // question asked as Ask asks it (a log that is not the terminal gets the answer).
    void OnPortEvent(std::size_t port, const DesktopEvent& event) override { Report(port, event); }
    void OnPortMessage(std::size_t port, const std::string& text) override { Say(port, text); }
    QuestionAnswer AskPort(std::size_t port, const std::string& question) override;
    void OnPortFinished(std::size_t port, const PortRunResult& run) override { Finish(port, run.result.status); }

private:
    using Clock = std::chrono::steady_clock;
    struct Port
    {
        std::string label;  // "[COM2]"
        std::string text;   // the last text of its Status window
        std::string bar;    // its bar, as drawn; empty without one
        Clock::time_point barStart{};
        BarCounts barCounts = BarCounts::Unstated;
        Clock::time_point lastCountLine{};
        std::string pendingCountLine;  // held back without a terminal
    };

    void PrintLinesLocked(const Port& port, const std::string& text);
    void FlushCountLineLocked(Port& port);
    void DrawBarLocked(Port& port, const DesktopEvent& event);
    void RedrawLocked(bool force);
    void EraseBlockLocked();

    std::mutex m_mutex;
    std::mutex m_askMutex;  // one question on the terminal at a time
    std::FILE* m_pOut;
    bool m_bTerminal;    // drawn in place
    bool m_bOnTerminal;  // out is the terminal questions are asked on
    bool m_bQuiet = false;
    bool m_bAsking = false;
    bool m_bEnded = false;
    std::vector<Port> m_ports;
    int m_nDrawnLines = 0;  // of the block now on the screen
    Clock::time_point m_lastDraw{};
    std::string m_pendingAbove;  // box texts to print above the block at the next draw
};
