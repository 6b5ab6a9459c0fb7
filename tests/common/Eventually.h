#pragma once
// Waits for a condition another thread brings about (a notifier's delivery, a
// re-attach), checking it every millisecond: true as soon as it holds, false when
// the limit passes first.

#include <chrono>
#include <thread>

template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
