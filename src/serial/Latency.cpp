// The latency check both platforms share: open as the port does, read, advise.

#include "serial/Latency.h"

#include "serial/PortDevices.h"

std::string DescribeLatencyTimerShort(int timerMs)
{
    if (timerMs <= 1)
        return {};
    return "Adapter latency " + std::to_string(timerMs) + " ms: set it to 1 ms";
}

int MeasureSerialLatency(const std::string& device)
{
    const PortHandle port = OpenSerialDevice(device);
    if (port == NoPortHandle())
        return -1;
    // What the port would find once it asked: a driver that honours the request
    // shows 1 ms from then on.
    PortLatencyState found;
    EnterLowLatency(port, found);
    const int timer = GetLatencyTimer(device);
    LeaveLowLatency(port, found);
    CloseSerialDevice(port);
    return timer;
}

std::string AdviseSerialLatency(const std::string& device)
{
    return DescribeLatencyTimer(device, MeasureSerialLatency(device));
}
