// The COM port table: which device path each COMn stands for in this run.

#include "serial/PortDevices.h"

#include <array>
#include <mutex>

namespace {
std::mutex g_mapLock;
std::array<std::string, kLastComPort + 1> g_bound;

bool IsComPort(int port)
{
    return port >= kFirstComPort && port <= kLastComPort;
}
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

