#include "platform/CHeadlessDesktop.h"

#include <atomic>

namespace {
CHeadlessDesktop& BuiltIn()
{
    static CHeadlessDesktop desktop;
    return desktop;
}
std::atomic<IDesktop*> g_desktop{nullptr};
}

IDesktop& Desktop()
{
    IDesktop* d = g_desktop.load(std::memory_order_acquire);
    return d ? *d : BuiltIn();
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
    return d.DispatchMessage();
}
