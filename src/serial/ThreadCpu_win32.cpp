/*
 * Holds and pins threads through affinity masks, one bit per processor; the nesting count, the
 * result and the saved mask are thread-local, so no lock is needed.
 */
#include "serial/ThreadCpu.h"

#include <windows.h>

namespace {
thread_local int t_holds = 0;
thread_local int t_cpu = -1;
thread_local DWORD_PTR t_allowed = 0;
}

int HoldThreadCpu()
{
    if (t_holds++ > 0)
        return t_cpu;
    t_cpu = -1;
    // Within the thread's processor group, where the affinity mask reaches.
    const DWORD cpu = GetCurrentProcessorNumber();
    if (cpu >= sizeof(DWORD_PTR) * 8)
        return -1;
    // The call returns the mask it replaces, so one call both pins and saves; zero means failure.
    const DWORD_PTR previous = SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR(1) << cpu);
    if (previous == 0)
        return -1;
    t_allowed = previous;
    t_cpu = static_cast<int>(cpu);
    return t_cpu;
}

void ReleaseThreadCpu()
{
    if (t_holds == 0 || --t_holds > 0)
        return;
    if (t_cpu >= 0)
        SetThreadAffinityMask(GetCurrentThread(), t_allowed);
    t_cpu = -1;
}

void PinThreadToCpu(int cpu)
{
    if (cpu < 0 || cpu >= static_cast<int>(sizeof(DWORD_PTR) * 8))
        return;
    SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR(1) << cpu);
}
