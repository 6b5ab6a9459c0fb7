#pragma once
// A wake-up for one waiting thread that costs one system call on each side and
// nothing else: a raise that finds nobody asleep only marks the word, and a wait
// that finds it marked returns without sleeping. It is what ends the user-interface
// thread's wait when a byte of its exchange has arrived, so the answer is on that
// thread's processor a single context switch after the monitor thread read it.

#include <atomic>
#include <cstdint>

class CWakeSignal
{
public:
    // Any thread, any number of them.
    void Raise();
    // One thread at a time: returns once raised (taking the raise) or after timeoutMs.
    void Wait(unsigned timeoutMs);
    // Takes a pending raise without waiting; true if there was one.
    bool Take() { return m_word.exchange(kIdle) == kRaised; }

private:
    static constexpr std::uint32_t kIdle = 0;
    static constexpr std::uint32_t kRaised = 1;
    static constexpr std::uint32_t kAsleep = 2;

    // The platform's wait on the word while it holds kAsleep, and its wake-up.
    void Sleep(unsigned timeoutMs);
    void WakeSleeper();

    std::atomic<std::uint32_t> m_word{kIdle};
};
