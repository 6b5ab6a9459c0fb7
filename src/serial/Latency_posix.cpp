// Linux: the driver's low-latency flag, and the latency timer that usb-serial
// drivers (ftdi_sio) show in sysfs.

#include "serial/Latency.h"

#include "serial/DeviceLinks.h"

#include <cerrno>
#include <fstream>
#include <linux/serial.h>
#include <sys/ioctl.h>

namespace {
int ReadNumber(const std::string& path)
{
    std::ifstream in(path);
    long value = -1;
    if (!(in >> value) || value < 0 || value > 255)
        return -1;
    return static_cast<int>(value);
}
}

void EnterLowLatency(int port, PortLatencyState& found)
{
    found = {};
    serial_struct serial{};
    // A pty or a UART without the setting refuses here: that is all it costs.
    if (::ioctl(port, TIOCGSERIAL, &serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY))
        return;
    serial.flags |= ASYNC_LOW_LATENCY;
    found.bChanged = ::ioctl(port, TIOCSSERIAL, &serial) == 0;
}

void LeaveLowLatency(int port, PortLatencyState& found)
{
    if (!found.bChanged)
        return;
    found.bChanged = false;
    // Only the flag is put back: whatever else was changed meanwhile stays.
    serial_struct serial{};
    if (::ioctl(port, TIOCGSERIAL, &serial) != 0)
        return;
    serial.flags &= ~ASYNC_LOW_LATENCY;
    ::ioctl(port, TIOCSSERIAL, &serial);
}

int GetLatencyTimer(const std::string& device, const std::string& root)
{
    const std::string name = DeviceNodeName(device);
    if (name.empty() || name == "." || name == "..")
        return -1;
    const int timer = ReadNumber(root + "/sys/bus/usb-serial/devices/" + name + "/latency_timer");
    return timer >= 0 ? timer : ReadNumber(root + "/sys/class/tty/" + name + "/device/latency_timer");
}

std::string DescribeLatencyTimer(const std::string& device, int timerMs)
{
    if (timerMs <= 1)
        return {};
    const std::string name = DeviceNodeName(device);
    const std::string ms = std::to_string(timerMs);
    return "the adapter holds received bytes for " + ms +
           " ms before passing them on (its latency timer), which can make a download take twice its time; "
           "lower it to 1 ms: echo 1 | sudo tee /sys/bus/usb-serial/devices/" + name +
           "/latency_timer (until the adapter is unplugged), or for good with a udev rule in "
           "/etc/udev/rules.d/: ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", "
           "ATTR{latency_timer}=\"1\"";
}
