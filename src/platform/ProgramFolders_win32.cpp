#include "platform/ProgramFolders.h"

#include "platform/Win32Defs.h"

#include <cstdlib>
#include <filesystem>
#include <shlobj.h>

namespace {
// Paths use '/': the core joins them so, and Windows takes either.
std::string Slashed(std::string path)
{
    for (char& c : path)
        if (c == '\\')
            c = '/';
    while (path.size() > 3 && path.back() == '/')
        path.pop_back();
    return path;
}

// The variable when it holds an absolute path (as the system sets it), else the
// known folder. In the system's code page, as every narrow file call expects.
std::string UserFolder(const char* variable, const KNOWNFOLDERID& known)
{
    if (const char* v = std::getenv(variable); v && *v && std::filesystem::path(v).is_absolute())
        return Slashed(v);
    PWSTR wide = nullptr;
    std::string path;
    if (SHGetKnownFolderPath(known, KF_FLAG_CREATE, nullptr, &wide) == S_OK) {
        const int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
        if (n > 1) {
            path.resize(static_cast<std::size_t>(n));
            WideCharToMultiByte(CP_ACP, 0, wide, -1, path.data(), n, nullptr, nullptr);
            path.resize(static_cast<std::size_t>(n - 1));
        }
    }
    CoTaskMemFree(wide);
    if (path.empty()) {
        char temp[MAX_PATH + 1];
        const DWORD n = GetTempPathA(sizeof temp, temp);
        path = n > 0 && n < sizeof temp ? std::string(temp, n) : "C:/";
    }
    return Slashed(path);
}

// The folder of the running program when the portable marker lies beside it (the
// portable zip ships it): the profile and the workspaces then travel with the
// programs, on a stick from one service laptop to the next. Empty otherwise.
std::string PortableFolder()
{
    wchar_t module[32768];
    const DWORD n = GetModuleFileNameW(nullptr, module, static_cast<DWORD>(std::size(module)));
    if (n == 0 || n >= std::size(module))
        return {};
    const std::filesystem::path folder = std::filesystem::path(std::wstring(module, n)).parent_path();
    std::error_code error;
    if (!std::filesystem::is_regular_file(folder / kPortableMarker, error))
        return {};
    const std::u8string utf8 = folder.u8string();
    return Slashed(std::string(utf8.begin(), utf8.end()));
}
}

std::string GetConfigFolder()
{
    if (std::string portable = PortableFolder(); !portable.empty())
        return portable;
    return UserFolder("APPDATA", FOLDERID_RoamingAppData) + "/Brisel";
}

std::string GetCacheFolder()
{
    if (std::string portable = PortableFolder(); !portable.empty())
        return portable;
    return UserFolder("LOCALAPPDATA", FOLDERID_LocalAppData) + "/Brisel";
}
