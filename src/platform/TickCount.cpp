/*
 * Adds a shared atomic offset to steady-clock milliseconds, so wall-clock changes do not move the
 * count.
 */
#include "platform/TickCount.h"

#include <atomic>
#include <chrono>

namespace {
std::atomic<std::uint32_t> g_tickOffset{0};
}

std::uint32_t GetTickCount()
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    // The sum wraps: 0xFFFFFFFF plus 2 reads 1.
    return static_cast<std::uint32_t>(ms) + g_tickOffset.load(std::memory_order_relaxed);
}

void SetTickCountOffset(std::uint32_t offset)
{
    g_tickOffset.store(offset, std::memory_order_relaxed);
}
