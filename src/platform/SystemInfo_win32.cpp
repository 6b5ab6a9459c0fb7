/*
 * Gets the host and user names from the Windows API and formats a time as UTC text.
 */
#include "platform/SystemInfo.h"

#include "platform/Win32Defs.h"

#include <cstdio>
#include <ctime>

std::string LocalHostName()
{
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size))
        return {};
    // On success size is the length without the terminating null.
    return std::string(name, size);
}

std::string LocalUserName()
{
    char name[257] = {};
    DWORD size = sizeof name;
    if (!GetUserNameA(name, &size) || size == 0)
        return {};
    // Here size includes the terminating null, so one is taken off; the zero test above keeps that
    // from wrapping.
    return std::string(name, size - 1);
}

std::string UtcTimeText(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    // Rounds down before 1970 too: -1500 ms gives second -2 and 500 ms.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    const int millis = static_cast<int>(((ms % 1000) + 1000) % 1000);
    std::tm tm{};
    // The result comes first here, the reverse of gmtime_r.
    gmtime_s(&tm, &seconds);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return text;
}
