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

// Device path of COMn: the bound path, else the default one. Empty for a number
// outside 1 … 8.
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
// The default path of COMn: /dev/ttyS(n-1) on Linux, \\.\COMn on Windows.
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
