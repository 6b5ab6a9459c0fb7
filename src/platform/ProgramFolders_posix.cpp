/*
 * Derives the per-user folders from the environment, read anew at each call; nothing is created
 * here.
 */
#include "platform/ProgramFolders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace {
std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    // Reached when HOME is unset or empty: the account database is asked next, and /tmp is the
    // last resort.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/tmp";
}

// XDG says a relative value is to be ignored.
std::string XdgFolder(const char* variable, const char* fallbackBelowHome)
{
    // Testing the first character rejects empty and relative values alike.
    if (const char* v = std::getenv(variable); v && v[0] == '/')
        return v;
    return HomeFolder() + "/" + fallbackBelowHome;
}
}

std::string GetConfigFolder()
{
    return XdgFolder("XDG_CONFIG_HOME", ".config") + "/brisel";
}

std::string GetCacheFolder()
{
    return XdgFolder("XDG_CACHE_HOME", ".cache") + "/brisel";
}
