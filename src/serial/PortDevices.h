#pragma once
// Where COM1 … COM8 live on this machine. On Linux the profile section "Ports"
// fills the table at start-up; on Windows COMn is the system's \\.\COMn and needs
// no mapping. A command-line run may bind a device path for itself.

#include "serial/SerialHandles.h"

#include <string>

constexpr int kFirstComPort = 1;
constexpr int kLastComPort = 8;

inline bool IsComPort(int port)
{
    return port >= kFirstComPort && port <= kLastComPort;
}

// COM ports above COM8: Windows names them up to COM255 (\\.\COMn; USB adapters
// usually get COM10 and up). They have no place in the COM table, its profile keys
// or the RS-485 settings, and as 9 stands for USB in the settings, COMn above COM8
// is numbered kSystemComPortBase + n.
constexpr int kMaxComNumber = 255;
constexpr int kSystemComPortBase = 1000;

inline bool IsSystemComPort(int port)
{
    return port > kSystemComPortBase + kLastComPort && port <= kSystemComPortBase + kMaxComNumber;
}
// The port of COMn: n for COM1 … COM8, kSystemComPortBase + n above; 0 for none.
inline int PortOfComNumber(int n)
{
    return n >= kFirstComPort && n <= kLastComPort ? n : n > kLastComPort && n <= kMaxComNumber ? kSystemComPortBase + n : 0;
}
// n of the COMn a port is; 0 for USB or a number that is no COM port.
inline int ComNumberOfPort(int port)
{
    return IsComPort(port) ? port : IsSystemComPort(port) ? port - kSystemComPortBase : 0;
}
// "COM12" for a COM port, else "COM" and the number as it stands.
std::string ComPortName(int port);
// The highest COMn this platform has: COM8 on Linux (the profile's mapping), COM255
// on Windows.
int HighestComNumber();
// Whether a port is a COM port of this platform: COM1 … COM8, or one above on Windows.
inline bool IsSerialPortOfPlatform(int port)
{
    return IsComPort(port) || (IsSystemComPort(port) && ComNumberOfPort(port) <= HighestComNumber());
}

// Device path of COMn: the bound path, else the default one (for a port above COM8,
// the system's). Empty for a number that is no COM port.
std::string GetPortDevice(int port);
// Binds COMn to a device path; an empty path restores the default.
void SetPortDevice(int port, const std::string& path);
// While it exists, the calling thread has a COM table of its own, a copy of the
// process's: SetPortDevice and GetPortDevice on that thread use it, and no other
// thread sees what it binds. Parallel downloads each bind their device to the same
// COM number this way. Only the thread that made it may destroy it.
class CThreadPortTable
{
public:
    CThreadPortTable();
    ~CThreadPortTable();
    CThreadPortTable(const CThreadPortTable&) = delete;
    CThreadPortTable& operator=(const CThreadPortTable&) = delete;

private:
    std::string m_bound[kLastComPort + 1];
    std::string* m_pPrevious;
};
// The default path of COMn: /dev/ttyS(n-1) on Linux, \\.\COMn on Windows (any n
// there); empty for a port the platform does not have.
std::string GetDefaultPortDevice(int port);
// True when the bound path differs from the default.
bool IsPortDeviceBound(int port);
// Whether the profile's section "Ports" maps COM1 … COM8 (Linux); on Windows the
// ports are the system's own and the section is neither read nor written.
bool ArePortsMappedByProfile();

// Opens COMn for reading and writing, exclusively, only if it exists, and closes it
// again at once: true when the port can be used now. *pErrno receives the reason
// when it cannot (0 on success): errno, or the GetLastError code on Windows.
bool ProbeSerialPort(int port, int* pErrno = nullptr);
// The same test on a device path.
bool ProbeSerialDevice(const std::string& path, int* pErrno = nullptr);

// Opens a device path the way the port does. Linux: a terminal device only (ENOTTY
// for anything else, /dev/null included), non-blocking, no controlling terminal,
// exclusive (TIOCEXCL plus flock); -1 with errno on failure. Windows: read and
// write, no sharing, an existing device only, overlapped I/O, and only a device
// with a line state (ERROR_INVALID_FUNCTION for anything else);
// INVALID_HANDLE_VALUE with GetLastError on failure.
PortHandle OpenSerialDevice(const std::string& path);
// Closes a handle of OpenSerialDevice. On Linux it lifts the exclusive mode first:
// a terminal that something else keeps allocated (the other side of a pty) would
// otherwise go on refusing every later open by an ordinary user.
void CloseSerialDevice(PortHandle port);
