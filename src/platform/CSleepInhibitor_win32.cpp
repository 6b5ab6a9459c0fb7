#include "platform/CSleepInhibitor.h"

#include "platform/Win32Defs.h"

CSleepInhibitor::CSleepInhibitor()
    : m_nHeld(static_cast<long>(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED)))
{
}

CSleepInhibitor::~CSleepInhibitor()
{
    if (m_nHeld == 0)
        return;
    // A lasting state found is put back, so one inside another leaves the outer
    // held; else the thread asks for nothing again.
    const auto before = static_cast<EXECUTION_STATE>(m_nHeld);
    SetThreadExecutionState((before & ES_CONTINUOUS) ? before : ES_CONTINUOUS);
}

bool CSleepInhibitor::IsHeld() const
{
    return m_nHeld != 0;
}
