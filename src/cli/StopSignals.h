#pragma once
// Signals of brisel-cli. SIGINT, SIGTERM and SIGHUP: the first asks the command in
// progress to stop at its next safe point (see platform/StopRequest.h), so the port
// is closed and the package workspace removed as after any other ending; a second
// one ends the program at once. SIGPIPE is ignored: a reader that went away costs
// only the output meant for it.

#include "platform/IDesktop.h"

#include <functional>
#include <thread>

// Before any thread is started.
void InstallSignalHandling();

// Readable (for poll) once a stop has been requested; -1 before InstallSignalHandling.
int GetStopFd();

// The exit status after a stop: 128 + the signal.
int GetStopExitStatus();

// A command that met a stop request ends with ReportStop (the last stdout line,
// then its result is the exit status), or calls StopAnswered when it finished all
// the same. Otherwise the program's end reports the stop with "Interrupted.".
int ReportStop(const char* text);
void StopAnswered();
bool IsStopAnswered();

// While it exists, a stop request wakes the desktop's message wait (or calls wake,
// on a thread of its own), so an exchange that waits for the drive gives up at once
// rather than at its time limit.
class CStopWaker
{
public:
    explicit CStopWaker(IDesktop& desktop) : CStopWaker([&desktop] { desktop.Wake(); }) {}
    explicit CStopWaker(std::function<void()> wake);
    ~CStopWaker();
    CStopWaker(const CStopWaker&) = delete;
    CStopWaker& operator=(const CStopWaker&) = delete;

private:
    std::function<void()> m_wake;
    int m_hQuit = -1;
    std::thread m_thread;
};
