#include "platform/SystemInfo.h"

#include "platform/Win32Defs.h"


std::string LocalHostName()
{
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size))
        return {};
    return std::string(name, size);
}

std::string LocalUserName()
{
    char name[257] = {};
    DWORD size = sizeof name;
    if (!GetUserNameA(name, &size) || size == 0)
        return {};
    return std::string(name, size - 1);
}
