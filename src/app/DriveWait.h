#pragma once
// Waiting on a port for a drive to answer before a download begins: the drive is
// asked to identify itself once a period (CIdentifyCommand) until it answers, the
// time runs out or a stop comes. A station's next drive is waited for the same way,
// once the drive that is on the port now has gone.

#include "app/CIdentifyCommand.h"

#include <chrono>
#include <functional>
#include <string>

class IDesktop;

// Between the starts of two requests for identification.
inline constexpr std::chrono::milliseconds kDriveWaitPeriod{1000};
// A wait that only a drive or a stop ends.
inline constexpr std::chrono::milliseconds kWaitForever = std::chrono::milliseconds::max();

struct DriveWaitSettings
{
    IdentifySettings identify;
    std::chrono::milliseconds limit{0};
    std::chrono::milliseconds period = kDriveWaitPeriod;
    // The drive answering now is not the one waited for: it must go first (fall
    // silent, or its port go away), and the next one to answer is.
    bool bNextDrive = false;
};

enum class DriveWaitEnding
{
    Answered,  // a drive answered: the download may begin
    TimedOut,  // none did within the limit
    Stopped,   // a stop request, or a close request of the desktop, came first
};

// On the calling thread; its desktop's waits serve the pauses, so a Wake of that
// desktop ends a pause at once. onReason hears why the port cannot be used whenever
// that changes (a device missing, a port held by another program), and an empty text
// once the port opens again.
DriveWaitEnding WaitForDrive(const DriveWaitSettings& settings, IDesktop& desktop,
                             const std::function<void(const std::string&)>& onReason = {});
