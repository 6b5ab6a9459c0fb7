// Windows opens a COM port for one program only and keeps no lock files: nothing
// to take, and the system's "in use" says who holds a port as far as it can.

#include "serial/PortLock.h"

#include <mutex>

namespace {
std::mutex g_folderLock;
std::string g_folder;
}

void SetPortLockFolder(const std::string& folder)
{
    std::lock_guard lock(g_folderLock);
    g_folder = folder;
}

std::string GetPortLockFolder()
{
    std::lock_guard lock(g_folderLock);
    return g_folder;
}

std::string DescribePortHolder(const PortHolder& holder)
{
    if (holder.pid <= 0)
        return {};
    return "held by " + (holder.program.empty() ? std::string("another program") : holder.program) + ", pid " +
           std::to_string(holder.pid);
}

bool TakePortLock(const std::string&, std::vector<std::string>&, PortHolder*)
{
    return true;
}

void ReleasePortLock(std::vector<std::string>& taken)
{
    taken.clear();
}

PortHolder FindOtherOpener(const std::string&)
{
    return {};
}

PortHolder FindPortHolder(const std::string&)
{
    return {};
}
