#pragma once
// Keeping a port's two threads on one processor. Every exchange hands the request
// from the waiting thread to the monitor thread and the answer back; a hand-over to
// a thread that sleeps on another processor costs that processor's wake-up, twice
// per exchange, more than the rest of the exchange together. On one processor each
// thread wakes the other just as it goes to sleep itself, and the processor goes
// straight from one to the other. The scheduler still runs both wherever that
// processor's load allows; only the choice of processor is taken from it.

// Keeps the calling thread on the processor it runs on now and gives that processor
// (-1 when the thread may not be kept there). Holds nest: a thread that holds already
// stays where the first hold put it. Each hold is ended by ReleaseThreadCpu on the
// same thread; the last one puts back the processors the thread was allowed before.
int HoldThreadCpu();
void ReleaseThreadCpu();
// Puts the calling thread on one processor for the rest of its life (a monitor
// thread, which ends at close); nothing for -1.
void PinThreadToCpu(int cpu);
