#include "platform/ProgramFolders.h"

#include "platform/Win32Defs.h"
#include "platform/WideText.h"

#include <cwchar>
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

// The process's own variable, in UTF-16: the C library's copies are in the
// system's code page, which may not hold the user's name.
std::wstring Variable(const wchar_t* name)
{
    std::wstring value(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        value.resize(n);
    }
}

// The variable when it holds an absolute path (as the system sets it), else the
// known folder.
std::string UserFolder(const wchar_t* variable, const KNOWNFOLDERID& known)
{
    if (const std::wstring v = Variable(variable); !v.empty() && std::filesystem::path(v).is_absolute())
        return Slashed(Utf8FromWide(v));
    PWSTR wide = nullptr;
    std::string path;
    if (SHGetKnownFolderPath(known, KF_FLAG_CREATE, nullptr, &wide) == S_OK && wide)
        path = Utf8FromWide(wide, wcslen(wide));
    CoTaskMemFree(wide);
    if (path.empty()) {
        wchar_t temp[MAX_PATH + 1];
        const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
        path = n > 0 && n <= MAX_PATH ? Utf8FromWide(temp, n) : "C:/";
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
    return Slashed(Utf8FromWide(folder.wstring()));
}
}

std::string GetConfigFolder()
{
    if (std::string portable = PortableFolder(); !portable.empty())
        return portable;
    return UserFolder(L"APPDATA", FOLDERID_RoamingAppData) + "/Brisel";
}

std::string GetCacheFolder()
{
    if (std::string portable = PortableFolder(); !portable.empty())
        return portable;
    return UserFolder(L"LOCALAPPDATA", FOLDERID_LocalAppData) + "/Brisel";
}
