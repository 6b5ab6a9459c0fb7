#include "cli/StopSignals.h"

#include "platform/StopRequest.h"
#include "platform/Win32Defs.h"

#include <atomic>
#include <csignal>

// The console's Ctrl-C, Ctrl-Break and close events stand for SIGINT, SIGBREAK and
// SIGHUP. Windows runs the handler on a thread of its own; the first event asks for
// the stop, a second one is left to the system's handler, which ends the process.
namespace {
HANDLE g_hStop = nullptr;  // manual-reset: set once a stop is requested
std::atomic<int> g_nEvents{0};
// The system ends the process this long after a close event at the latest; the
// command has until then to close the port and remove its workspace.
constexpr DWORD kCloseGrace = 4500;
// SIGHUP's number, which the C library here does not define: a closed console ends
// the program with the status a closed terminal gives on Linux.
constexpr int kHangUp = 1;

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    int signal = 0;
    switch (event) {
    case CTRL_C_EVENT:
        signal = SIGINT;
        break;
    case CTRL_BREAK_EVENT:
        signal = SIGBREAK;
        break;
    case CTRL_CLOSE_EVENT:
        signal = kHangUp;
        break;
    default:
        return FALSE;
    }
    if (g_nEvents.fetch_add(1) > 0)
        return FALSE;
    RequestStop(signal);
    if (g_hStop)
        SetEvent(g_hStop);
    // Returning from a close event ends the process at once.
    if (event == CTRL_CLOSE_EVENT)
        Sleep(kCloseGrace);
    return TRUE;
}
}

void InstallSignalHandling()
{
    if (!g_hStop)
        g_hStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

int GetStopFd()
{
    // No descriptor to poll on Windows: the waits check the request itself.
    return -1;
}

// Kernel handles fit 32 bits on 64-bit Windows (HandleToLong, LongToHandle), so the
// quit event is kept where the POSIX build keeps its eventfd.
CStopWaker::CStopWaker(std::function<void()> wake)
    : m_wake(std::move(wake)), m_hQuit(HandleToLong(CreateEventW(nullptr, TRUE, FALSE, nullptr)))
{
    if (m_hQuit == 0 || !g_hStop)
        return;
    m_thread = std::thread([this] {
        const HANDLE waits[2] = {LongToHandle(m_hQuit), g_hStop};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
            m_wake();
    });
}

CStopWaker::~CStopWaker()
{
    if (m_thread.joinable()) {
        SetEvent(LongToHandle(m_hQuit));
        m_thread.join();
    }
    if (m_hQuit != 0)
        CloseHandle(LongToHandle(m_hQuit));
}
