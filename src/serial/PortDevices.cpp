// The COM port table: which device path each COMn stands for in this run; the probe
// that opens one the way the port does.

#include "serial/PortDevices.h"

#include "platform/SystemError.h"

#include <array>
#include <mutex>

namespace {
std::mutex g_mapLock;
std::array<std::string, kLastComPort + 1> g_bound;
}

std::string GetPortDevice(int port)
{
    if (!IsComPort(port))
        return {};
    std::lock_guard lock(g_mapLock);
    return g_bound[port].empty() ? GetDefaultPortDevice(port) : g_bound[port];
}

void SetPortDevice(int port, const std::string& path)
{
    if (!IsComPort(port))
        return;
    std::lock_guard lock(g_mapLock);
    g_bound[port] = path == GetDefaultPortDevice(port) ? std::string() : path;
}

bool IsPortDeviceBound(int port)
{
    if (!IsComPort(port))
        return false;
    std::lock_guard lock(g_mapLock);
    return !g_bound[port].empty();
}


bool ProbeSerialDevice(const std::string& path, int* pErrno)
{
    const PortHandle port = OpenSerialDevice(path);
    const bool open = port != NoPortHandle();
    if (pErrno)
        *pErrno = open ? 0 : LastSystemError();
    if (open)
        CloseSerialDevice(port);
    return open;
}

bool ProbeSerialPort(int port, int* pErrno)
{
    // Outside COM1 … COM8 the path is empty, which the open refuses as no such file.
    return ProbeSerialDevice(GetPortDevice(port), pErrno);
}
