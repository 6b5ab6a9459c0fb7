#include "platform/WakeSignal.h"

#include <chrono>

void CWakeSignal::Raise()
{
    if (m_word.exchange(kRaised) == kAsleep)
        WakeSleeper();
}

void CWakeSignal::Wait(unsigned timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::uint32_t expected = kIdle;
        // Marked asleep only if nothing was raised meanwhile; a raise after this sees
        // kAsleep and wakes, a raise before it leaves kRaised, which ends the wait here.
        if (!m_word.compare_exchange_strong(expected, kAsleep) && expected == kRaised)
            break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        Sleep(static_cast<unsigned>(left));
        // Woken, timed out, or a spurious return: the loop tells them apart.
        if (m_word.load() == kRaised)
            break;
    }
    m_word.store(kIdle);
}
