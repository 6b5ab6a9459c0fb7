/*
 * Names the machine and the account through POSIX calls, for the records a program leaves.
 */
#include "platform/SystemInfo.h"

#include <climits>
#include <pwd.h>
#include <unistd.h>
#include <vector>

std::string LocalHostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    // One byte short of the zeroed array, so a name that fills it still ends in a null.
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::string LocalUserName()
{
    // The account the process runs as, not $USER, which anyone can set.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    // An account without a passwd entry is named by number.
    return "uid " + std::to_string(::geteuid());
}
