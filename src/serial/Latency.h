#pragma once
// How long an adapter holds received bytes before it passes them on. A USB serial
// adapter collects what arrives for its latency timer (16 ms by default for FTDI's,
// on Linux and on Windows alike), so every answer of an exchange can wait that long:
// a download can take twice its wire time. At open the port asks the driver for low
// latency and puts back what it found at close; where the timer stays above 1 ms the
// user is told how to lower it.

#include "serial/SerialHandles.h"

#include <string>

// What the driver held before the port asked for low latency.
struct PortLatencyState
{
    bool bChanged = false;  // the port turned low latency on, and turns it off at close
};

// Asks an open port's driver for low latency (Linux: ASYNC_LOW_LATENCY through
// TIOCGSERIAL / TIOCSSERIAL, which ordinary users may set). A driver that has no
// such setting (a pty, most built-in UARTs) is no error and costs one call; one that
// has it on already is left alone. Windows has no such request: nothing is done.
void EnterLowLatency(PortHandle port, PortLatencyState& found);
// Puts back what EnterLowLatency found.
void LeaveLowLatency(PortHandle port, PortLatencyState& found);

// The latency timer of a device's adapter in milliseconds, -1 where it cannot be
// seen. Linux: /sys/bus/usb-serial/devices/ttyUSBn/latency_timer of the device a
// path leads to, below root ("" for the machine; tests give a folder of their own).
// Windows: the FTDI driver's LatencyTimer of the port (\\.\COMn or COMn) in the
// registry; root is not used.
int GetLatencyTimer(const std::string& device, const std::string& root = "");
// What to tell the user about a timer of timerMs for device: how it slows a
// download and the command that lowers it; empty at 1 ms or less, or when unknown.
std::string DescribeLatencyTimer(const std::string& device, int timerMs);
// The same in a few words, for the settings dialog's port status.
std::string DescribeLatencyTimerShort(int timerMs);
// The whole check for a port that is not open: opens the device as the port does
// (which asks for low latency), reads its timer and closes it again. The timer the
// port would run with, -1 when it cannot be seen or the device cannot be opened.
int MeasureSerialLatency(const std::string& device);
// The advice of DescribeLatencyTimer for that timer; empty when there is nothing to say.
std::string AdviseSerialLatency(const std::string& device);
