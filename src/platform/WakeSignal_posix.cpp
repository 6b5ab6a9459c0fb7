#include "platform/WakeSignal.h"

#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

// The word is a futex of this process only: no robust list, no shared mapping.
void CWakeSignal::Sleep(unsigned timeoutMs)
{
    timespec relative{static_cast<time_t>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1'000'000L};
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&m_word), FUTEX_WAIT_PRIVATE, kAsleep, &relative, nullptr, 0);
}

void CWakeSignal::WakeSleeper()
{
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&m_word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}
