#pragma once
// While an instance lives, the machine neither sleeps nor shuts down of its own
// accord, so a download is never cut halfway and a drive never left in its
// bootloader by a timer. Linux: a logind inhibitor of sleep and shutdown, where
// logind runs. Windows: the calling thread's execution state keeps the system
// awake; it is the thread's own, so an instance ends on the thread that made it
// (a local of the function that runs the download). Where neither can be had,
// nothing is held and nothing is said: the download runs as it would.

class CSleepInhibitor
{
public:
    // Who holds it and why, as the system lists its inhibitors.
    static constexpr const char* kWho = "Brisel";
    static constexpr const char* kWhy = "A firmware download is in progress";

    CSleepInhibitor();
    ~CSleepInhibitor();
    CSleepInhibitor(const CSleepInhibitor&) = delete;
    CSleepInhibitor& operator=(const CSleepInhibitor&) = delete;

    // The system granted it.
    bool IsHeld() const;

private:
    // Linux: the inhibitor's file descriptor (-1: none). Windows: the thread's
    // execution state before (0: none taken).
    long m_nHeld;
};
