#include "platform/StopRequest.h"

#include <atomic>

namespace {
std::atomic<int> g_nStopReason{0};
// Set from a signal handler: only a lock-free atomic may be touched there.
static_assert(std::atomic<int>::is_always_lock_free);
}

void RequestStop(int reason) noexcept
{
    int none = 0;
    g_nStopReason.compare_exchange_strong(none, reason, std::memory_order_acq_rel);
}

bool IsStopRequested() noexcept
{
    return g_nStopReason.load(std::memory_order_acquire) != 0;
}

int GetStopReason() noexcept
{
    return g_nStopReason.load(std::memory_order_acquire);
}

void ClearStopRequest() noexcept
{
    g_nStopReason.store(0, std::memory_order_release);
}
