#include "gui/CSignalCloser.h"

#include <glib-unix.h>

#include <csignal>
#include <utility>

CSignalCloser::CSignalCloser(std::function<void()> close) : m_close(std::move(close))
{
    m_nSources[0] = g_unix_signal_add(SIGTERM, &CSignalCloser::OnSignal, this);
    m_nSources[1] = g_unix_signal_add(SIGINT, &CSignalCloser::OnSignal, this);
}

CSignalCloser::~CSignalCloser()
{
    // The last source of a signal gone, GLib gives the signal its default action back.
    for (unsigned id : m_nSources)
        if (id != 0)
            g_source_remove(id);
}

int CSignalCloser::OnSignal(void* self)
{
    auto* closer = static_cast<CSignalCloser*>(self);
    if (closer->m_close)
        closer->m_close();
    return G_SOURCE_CONTINUE;
}
