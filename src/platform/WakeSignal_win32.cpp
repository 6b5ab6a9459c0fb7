#include "platform/WakeSignal.h"

#include "platform/WindowsHeaders.h"

// WaitOnAddress is the futex of Windows 8 and later.
void CWakeSignal::Sleep(unsigned timeoutMs)
{
    std::uint32_t asleep = kAsleep;
    ::WaitOnAddress(&m_word, &asleep, sizeof asleep, timeoutMs);
}

void CWakeSignal::WakeSleeper()
{
    ::WakeByAddressAll(&m_word);
}
