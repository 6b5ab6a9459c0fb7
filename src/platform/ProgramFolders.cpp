// What the program's folders are on every platform: the profile's place in the
// configuration folder, and the making of a folder with its parents.

#include "platform/ProgramFolders.h"

#include <filesystem>

std::string GetProfilePath()
{
    return GetConfigFolder() + "/Brisel.INI";
}

bool CreateFolders(const std::string& path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return std::filesystem::is_directory(path, ec);
}
