/*
 * Binds the calling thread to its current processor through its affinity mask, with a per-thread
 * nesting count, so that only the outermost hold changes the mask and only the last release
 * restores it.
 */
#include "serial/ThreadCpu.h"

#include <pthread.h>
#include <sched.h>

namespace {
thread_local int t_holds = 0;
thread_local int t_cpu = -1;
thread_local cpu_set_t t_allowed;
}

int HoldThreadCpu()
{
    if (t_holds++ > 0)
        return t_cpu;
    t_cpu = -1;
    const int cpu = ::sched_getcpu();
    if (cpu < 0 || cpu >= CPU_SETSIZE || ::pthread_getaffinity_np(::pthread_self(), sizeof t_allowed, &t_allowed) != 0 ||
        !CPU_ISSET(cpu, &t_allowed))
        return -1;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (::pthread_setaffinity_np(::pthread_self(), sizeof one, &one) == 0)
        t_cpu = cpu;
    return t_cpu;
}

void ReleaseThreadCpu()
{
    // A release without a hold stops at the first test, so the count never goes below zero.
    if (t_holds == 0 || --t_holds > 0)
        return;
    if (t_cpu >= 0)
        ::pthread_setaffinity_np(::pthread_self(), sizeof t_allowed, &t_allowed);
    t_cpu = -1;
}

void PinThreadToCpu(int cpu)
{
    if (cpu < 0 || cpu >= CPU_SETSIZE)
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
}
