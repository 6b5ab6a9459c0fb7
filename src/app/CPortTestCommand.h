#pragma once
// The port test: can the port be used now, and when not, why. The settings dialog
// tests the port it shows, brisel-cli probe the one it is given, and the Download
// command says with it why its port failed. Nothing is kept open, nothing changes.

#include "app/CommSettings.h"

#include <string>

class CModbusLink;

struct PortTestResult
{
    int port = 0;
    bool bUsable = false;
    // COMn's device path; empty for USB.
    std::string device;
    // Why the port cannot be used, in full: "DEVICE: why it does not open" (what
    // helps included) for a serial port; for USB what the backend can say, which
    // may be something even while a drive is present; for a port that opens but has
    // not the RS-485 mode asked for, why. Empty otherwise.
    std::string diagnosis;
    // What slows a usable serial port down: its adapter's latency timer, still above
    // 1 ms after the port asked for low latency, and how to lower it. Empty otherwise.
    std::string latency;

    // The settings dialog's texts for this result: its box ("COM3 avaliable",
    // "USB not connected") with its caption, and its status line ("Serial port ok").
    std::string BoxText() const { return BoxText(port, bUsable); }
    std::string StatusText() const { return StatusText(port, bUsable); }
    static std::string BoxText(int port, bool usable);
    static const char* BoxCaption(int port);
    static std::string StatusText(int port, bool usable);
};

class CPortTestCommand
{
public:
    // 1 ... 8 for COM1 ... COM8, 9 for USB.
    explicit CPortTestCommand(int port) : m_nPort(port) {}

    PortTestResult Run() const;

    // True when the port can be used now: for 9 at least one drive of the
    // interface class is on USB; for 1 ... 8 the serial device of COMn opens
    // exclusively. The settings dialog's test, without the reasons.
    static bool IsUsable(int port);
    // Why the serial port cannot be opened now, in a few words for the settings
    // dialog's second line ("No such file or directory", "In use by another program",
    // without permission the group to join). Empty when it opens (and for USB).
    static std::string DescribeOpenFailure(int port);
    // Which of the line settings the serial port does not take ("The port cannot take
    // 1.5 stop bits"), tried on the device and put back; empty when it takes them all.
    static std::string DescribeLine(int port, unsigned baud, int dataBits, int stopBits, int parity);
    // Why the serial port cannot be put in the RS-485 mode the profile asks for, in a
    // few words for the dialog's second line; empty when it can or none is asked for.
    static std::string DescribeRs485(int port);
    // The adapter's latency timer in a few words when it stays above 1 ms; empty otherwise.
    static std::string DescribeLatency(int port);
    // Why a link on the port failed, as the test tells it: the device, then why it
    // did not open (opened false) or which line setting it refused.
    static std::string DiagnoseLink(const CModbusLink& link, const CommSettings& comm, bool opened);

private:
    int m_nPort;
};
