/*
 * Chooses the desktop that answers a call: the calling thread's own, else the process's, else a
 * built-in quiet one, so a reference always comes back.
 */
#include "platform/CQuietDesktop.h"

#include <atomic>

namespace {
CQuietDesktop& BuiltIn()
{
    static CQuietDesktop desktop;
    return desktop;
}
std::atomic<IDesktop*> g_desktop{nullptr};
// Only its own thread reads or writes it, so no lock is needed.
thread_local IDesktop* t_desktop = nullptr;
}

IDesktop& Desktop()
{
    if (t_desktop)
        return *t_desktop;
    IDesktop* d = g_desktop.load(std::memory_order_acquire);
    return d ? *d : BuiltIn();
}

IDesktop* SetThreadDesktop(IDesktop* desktop)
{
    IDesktop* previous = t_desktop;
    t_desktop = desktop;
    return previous;
}

IDesktop* GetThreadDesktop()
{
    return t_desktop;
}

void SetDesktop(IDesktop* desktop)
{
    g_desktop.store(desktop, std::memory_order_release);
}

bool PumpOneMessage()
{
    IDesktop& d = Desktop();
    if (d.PeekMessage() == PendingMessage::None)
        return false;
    // A pending close gets this far too, but DispatchMessage leaves it queued, so the result can
    // still be false.
    return d.DispatchMessage();
}
