#include "gui/CSignalCloser.h"

#include "platform/WindowsHeaders.h"

#include <mutex>
#include <utility>

// The console's Ctrl-C, Ctrl-Break and close events stand for SIGINT and SIGTERM.
// They come only while the program has a console (started from one, or attached),
// each on a thread of the system's; the callback only queues the close, which wx
// allows from any thread. The lock keeps a late event off a closer being destroyed.
namespace {
std::mutex g_closerLock;
const std::function<void()>* g_pClose = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    std::lock_guard lock(g_closerLock);
    if (g_pClose && *g_pClose)
        (*g_pClose)();
    return TRUE;
}
}

CSignalCloser::CSignalCloser(std::function<void()> close) : m_close(std::move(close))
{
    {
        std::lock_guard lock(g_closerLock);
        g_pClose = &m_close;
    }
    ::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

CSignalCloser::~CSignalCloser()
{
    ::SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
    std::lock_guard lock(g_closerLock);
    g_pClose = nullptr;
}

int CSignalCloser::OnSignal(void*)
{
    return 0;
}
