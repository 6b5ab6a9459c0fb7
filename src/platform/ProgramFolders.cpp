// What the program's folders are on every platform: the profile's place in the
// configuration folder, and the making of a folder with its parents.

#include "platform/ProgramFolders.h"

#include "platform/PathText.h"

#include <filesystem>

std::string GetProfilePath()
{
    return GetConfigFolder() + "/Brisel.INI";
}

bool CreateFolders(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path folder = PathFromUtf8(path);
    std::filesystem::create_directories(folder, ec);
    return std::filesystem::is_directory(folder, ec);
}
