// The COM port table: which device path each COMn stands for in this run; the probe
// that opens one the way the port does.

#include "serial/PortDevices.h"

#include "platform/SystemError.h"
#include "serial/NetworkAddress.h"
#include "serial/NetworkProbe.h"

#include <array>
#include <mutex>

namespace {
std::mutex g_mapLock;
std::array<std::string, kLastComPort + 1> g_bound;
// The table of a CThreadPortTable on this thread; nullptr: the process's.
thread_local std::string* t_bound = nullptr;
}

CThreadPortTable::CThreadPortTable() : m_pPrevious(t_bound)
{
    if (m_pPrevious) {
        for (int port = 0; port <= kLastComPort; ++port)
            m_bound[port] = m_pPrevious[port];
    } else {
        std::lock_guard lock(g_mapLock);
        for (int port = 0; port <= kLastComPort; ++port)
            m_bound[port] = g_bound[static_cast<std::size_t>(port)];
    }
    t_bound = m_bound;
}

CThreadPortTable::~CThreadPortTable()
{
    t_bound = m_pPrevious;
}

std::string ComPortName(int port)
{
    const int n = ComNumberOfPort(port);
    return "COM" + std::to_string(n ? n : port);
}

std::string GetPortDevice(int port)
{
    if (IsSystemComPort(port))
        return GetDefaultPortDevice(port);
    if (!IsComPort(port))
        return {};
    if (t_bound)
        return t_bound[port].empty() ? GetDefaultPortDevice(port) : t_bound[port];
    std::lock_guard lock(g_mapLock);
    return g_bound[port].empty() ? GetDefaultPortDevice(port) : g_bound[port];
}

void SetPortDevice(int port, const std::string& path)
{
    if (!IsComPort(port))
        return;
    std::string bound = path == GetDefaultPortDevice(port) ? std::string() : path;
    if (t_bound) {
        t_bound[port] = std::move(bound);
        return;
    }
    std::lock_guard lock(g_mapLock);
    g_bound[port] = std::move(bound);
}

bool IsPortDeviceBound(int port)
{
    if (!IsComPort(port))
        return false;
    if (t_bound)
        return !t_bound[port].empty();
    std::lock_guard lock(g_mapLock);
    return !g_bound[port].empty();
}

bool ProbeSerialDevice(const std::string& path, int* pErrno)
{
    if (IsNetworkPortName(path))
        return ProbeNetworkPort(path, pErrno);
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
