#pragma once
// RS-485 direction control of a COM port. On a half-duplex bus the transceiver's
// driver must be enabled while a frame goes out and released at once after it, or
// the drive's answer collides with our own driver. Embedded boards wire that enable
// to RTS and let the UART driver switch it: the kernel's RS-485 mode (TIOCSRS485)
// on Linux, RTS toggle (DCB fRtsControl = RTS_CONTROL_TOGGLE) on Windows.
//
// The profile's "Ports" section turns it on per port (COMn.RS485=1, with
// COMn.RS485.DelayBefore / .DelayAfter in ms and COMn.RS485.RtsOnSend=0 for an
// enable that is active low); a command-line run may set it for itself.

#include "serial/SerialHandles.h"

#include <optional>
#include <string>

#ifndef _WIN32
#include <linux/serial.h>
// The RS-485 state a port was found in, put back at close.
using PortRs485State = serial_rs485;
#else
// Windows keeps RTS toggle in the line state (DCB).
struct PortRs485State
{
    DCB dcb{};
};
#endif

// The kernel clamps longer delays to this; a longer one asked for is refused rather
// than cut short without a word.
constexpr unsigned kMaxRs485DelayMs = 100;

struct Rs485Settings
{
    bool bEnabled = false;
    unsigned delayBeforeMs = 0;  // RTS switched this long before the first bit
    unsigned delayAfterMs = 0;   // and held this long after the last one
    bool bRtsLowOnSend = false;  // RTS low while sending, high after (an active-low enable)
    // Profile values that cannot be used, in the user's words, by what they set: the
    // port refuses RS-485 mode with them said rather than guess what was meant. A
    // value given for this run instead clears its own.
    std::string badSwitch, badDelay, badPolarity;

    // The first of them; empty when all can be used.
    std::string Problem() const;
    bool operator==(const Rs485Settings&) const = default;
};

// The texts of the profile's keys COMn.RS485, COMn.RS485.DelayBefore,
// COMn.RS485.DelayAfter and COMn.RS485.RtsOnSend (nullopt: the key is not there).
struct Rs485ProfileTexts
{
    std::optional<std::string> enabled, delayBefore, delayAfter, rtsOnSend;
};

// The settings those keys give; comName ("COM2") names the keys in a problem.
// RS485 is 1 or 0 (empty or missing: off), the delays 0 ... kMaxRs485DelayMs (empty
// or missing: 0), RtsOnSend 1 or 0 (empty or missing: 1). A value that is none of
// those is kept as a problem, which stands in the way only when the mode is on; an
// RS485 value that is neither turns it on, so the port says so instead of opening.
Rs485Settings ParseRs485Settings(const std::string& comName, const Rs485ProfileTexts& texts);

// "BEFORE,AFTER" in ms, each 0 ... kMaxRs485DelayMs.
bool ParseRs485Delays(const std::string& text, unsigned& before, unsigned& after);

// The RS-485 settings of COMn in this run: the profile's, put in force at the
// program's start, or a command-line run's own. Off for a number outside 1 ... 8.
void SetPortRs485(int port, const Rs485Settings& settings);
Rs485Settings GetPortRs485(int port);

// Why a port could not be put in RS-485 mode (CSerialPort::GetRs485Error, or
// ProbeSerialRs485): "the port /dev/ttyS1 has no RS-485 mode (...)" with what helps.
// error is the system's error code, or one of these.
constexpr int kRs485BadSetting = -1;   // settings.Problem() says why
constexpr int kRs485NotKept = -2;      // the driver took the request but did not turn the mode on
constexpr int kRs485Unsupported = -3;  // Windows: RTS toggle has no delays and no active-low RTS
std::string DescribeRs485Refusal(const std::string& device, int port, const Rs485Settings& settings, int error);
// What the platform calls the mode, for a user: "the kernel's RS-485 mode" (Linux).
const char* Rs485ModeName();

#ifndef _WIN32
// The request for TIOCSRS485 that gives settings on a port found in state found:
// the mode on, RTS on send and after send as the polarity says, the delays; the
// bus termination stays as the board has it; the receiver stays off while sending
// (Modbus would take the request's echo for the answer), no 9-bit addressing.
serial_rs485 MakeSerialRs485(const Rs485Settings& settings, const serial_rs485& found);
#endif

// Whether COMn can be put in its RS-485 mode now: the device is opened as the port
// opens it, the mode is set and put back as it was found. True when RS-485 is off
// for the port. *pError as for DescribeRs485Refusal.
bool ProbeSerialRs485(int port, int* pError = nullptr);

// The platform's own part: puts an open port in the mode settings ask for; found
// receives the state to put back, and saved whether there is one. 0, or why not
// (the system's error code, kRs485...).
int EnterPortRs485(PortHandle port, const Rs485Settings& settings, PortRs485State& found, bool& saved);
void LeavePortRs485(PortHandle port, const PortRs485State& found);
