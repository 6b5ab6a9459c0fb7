#include "app/DriveWait.h"

#include "platform/IDesktop.h"
#include "platform/StopRequest.h"

#include <algorithm>

namespace {
using Clock = std::chrono::steady_clock;

bool Stopped(IDesktop& desktop)
{
    return IsStopRequested() || desktop.PeekMessage() == PendingMessage::Close;
}

// Until `until` or a stop, dispatching what the desktop has queued meanwhile.
// False when a stop came.
bool Pause(IDesktop& desktop, Clock::time_point until)
{
    for (;;) {
        if (Stopped(desktop))
            return false;
        const Clock::time_point now = Clock::now();
        if (now >= until)
            return true;
        if (desktop.PeekMessage() == PendingMessage::Other) {
            desktop.DispatchMessage();
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        desktop.WaitMessage(static_cast<unsigned>(std::clamp<long long>(left + 1, 1, 60'000)));
    }
}
}

DriveWaitEnding WaitForDrive(const DriveWaitSettings& settings, IDesktop& desktop,
                             const std::function<void(const std::string&)>& onReason)
{
    const Clock::time_point start = Clock::now();
    const bool forever = settings.limit == kWaitForever;
    const Clock::time_point deadline = forever ? Clock::time_point::max() : start + settings.limit;
    // The drive on the port now counts as gone only once it has been seen silent.
    bool away = !settings.bNextDrive;
    std::string reason;
    Clock::time_point attempt = start;
    for (;;) {
        if (Stopped(desktop))
            return DriveWaitEnding::Stopped;
        const IdentifyResult result = CIdentifyCommand(settings.identify).Run();
        if (Stopped(desktop))
            return DriveWaitEnding::Stopped;
        const std::string now = result.outcome == IdentifyOutcome::PortFailed ? result.portDiagnosis : std::string();
        if (now != reason && onReason)
            onReason(now);
        reason = now;
        if (result.IsAnswered() && away)
            return DriveWaitEnding::Answered;
        away = away || !result.IsAnswered();
        // No request starts at or after the limit: the download that follows asks anyway.
        const Clock::time_point next = std::max(attempt + settings.period, Clock::now());
        if (!forever && next >= deadline)
            return Pause(desktop, deadline) ? DriveWaitEnding::TimedOut : DriveWaitEnding::Stopped;
        if (!Pause(desktop, next))
            return DriveWaitEnding::Stopped;
        attempt = next;
    }
}
