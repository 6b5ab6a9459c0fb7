#include "platform/SystemInfo.h"

#include "platform/WideText.h"
#include "platform/Win32Defs.h"

// The names in UTF-16, given on as UTF-8: a user named Jörg is recorded as such
// whatever the system's code page.
std::string LocalHostName()
{
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size))
        return {};
    return Utf8FromWide(name, size);
}

std::string LocalUserName()
{
    wchar_t name[257] = {};
    DWORD size = 257;
    if (!GetUserNameW(name, &size) || size == 0)
        return {};
    return Utf8FromWide(name, size - 1);
}
